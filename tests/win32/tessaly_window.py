"""Drives Tessaly.exe under Wine from outside: starts it, asks the window probe about its
controls, clicks with xdotool on the fixture's X server, reads the registry with Wine's reg."""
import os
import subprocess
import time

# The form description: name, class, parent, left, top, width, height, caption or default text.
# A control's identifier is 100 plus its line here.
FORM = dict(cls="TForm1", left=170, top=123, width=397, height=465, client_width=389, client_height=438,
            caption="Проверка и частичная перезакачка по HTTP")
COMPONENTS = [
    ("Label1", "Static", None, 4, 8, 40, 13, "Connect"),
    ("Label4", "Static", None, 96, 168, 36, 13, "through"),
    ("Label5", "Static", None, 12, 120, 87, 13, "Local file to check"),
    ("Label6", "Static", None, 4, 168, 23, 13, "From"),
    ("Label7", "Static", None, 116, 396, 18, 13, "Len"),
    ("Label8", "Static", None, 8, 396, 22, 13, "Start"),
    ("Label9", "Static", None, 240, 168, 14, 13, "len"),
    ("edConnect", "Edit", None, 48, 4, 129, 21, "127.0.0.1"),
    ("edPort", "Edit", None, 184, 4, 45, 21, "80"),
    ("mLog", "Edit", None, 8, 196, 373, 185, ""),
    ("btGo", "Button", None, 328, 136, 53, 25, "Check"),
    ("edThrough", "Edit", None, 136, 164, 61, 21, "100000"),
    ("edLoc", "Edit", None, 8, 136, 313, 21, "C:\\Downloads\\sample01.rar"),
    ("pgs", "msctls_progress32", None, 0, 422, 389, 16, ""),
    ("edFrom", "Edit", None, 32, 164, 61, 21, "18850000"),
    ("edRLen", "Edit", None, 140, 392, 61, 21, "600000"),
    ("edRStart", "Edit", None, 36, 392, 61, 21, "200000"),
    ("btRepair", "Button", None, 306, 390, 75, 25, "Repair"),
    ("btStop", "Button", None, 328, 164, 53, 25, "Stop"),
    ("gbHost", "Button", None, 0, 32, 385, 81, "File on server"),
    ("Label2", "Static", "gbHost", 8, 36, 89, 13, "Filename on server"),
    ("Label3", "Static", "gbHost", 12, 20, 22, 13, "Host"),
    ("edFile", "Edit", "gbHost", 4, 52, 373, 21, "/files/sample01.rar"),
    ("edHost", "Edit", "gbHost", 48, 16, 181, 21, "localhost"),
    ("edQLen", "Edit", None, 260, 164, 61, 21, "64"),
]
IDS = {c[0]: 100 + i for i, c in enumerate(COMPONENTS)}
TAB_ORDER = ["edConnect", "edPort", "edFile", "edHost", "edLoc", "edFrom", "edThrough", "edQLen", "btGo", "btStop",
             "mLog", "edRStart", "edRLen", "btRepair"]
FIELDS = ["edConnect", "edPort", "edHost", "edFile", "edLoc", "edFrom", "edThrough", "edQLen", "edRStart", "edRLen"]
SETTINGS_KEY = r"HKCU\Software\Brennick\Tessaly"


def expected_rect(name):
    """Where a control sits in the form's client area: a group's controls from the group's corner."""
    row = COMPONENTS[IDS[name] - 100]
    left, top = row[3], row[4]
    if row[2] is not None:
        parent = COMPONENTS[IDS[row[2]] - 100]
        left, top = left + parent[3], top + parent[4]
    return left, top, row[5], row[6]


def unescape(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            out.append({"n": "\n", "r": "\r", "t": "\t", "\\": "\\"}.get(text[i + 1], text[i + 1]))
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


class Tessaly:
    def __init__(self, wine_run, exe, probe, display_file, log_dir):
        self.wine_run, self.exe, self.probe, self.log_dir = wine_run, exe, probe, log_dir
        with open(display_file) as f:
            self.display = ":" + f.read().strip()
        self.process = None

    def wine(self, *args, check=True, timeout=60):
        result = subprocess.run([self.wine_run, *args], capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL)
        if check and result.returncode != 0:
            raise AssertionError(f"{args} failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
        return result.stdout.decode("utf-8", errors="replace")

    def ask(self, *args, check=True):
        return self.wine(self.probe, *args, check=check)

    def start(self):
        log = open(os.path.join(self.log_dir, "tessaly.log"), "ab")
        self.process = subprocess.Popen([self.wine_run, self.exe], stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        self.ask("wait", "60000")

    def wait_closed(self, seconds=60):
        self.ask("gone", str(seconds * 1000))
        self.process.wait(timeout=seconds)
        return self.process.returncode

    def kill(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def layout(self):
        form, controls, tab = None, {}, []
        for line in self.ask("layout").splitlines():
            parts = line.split("\t")
            if parts[0] == "form":
                form = dict(cls=parts[1], left=int(parts[2]), top=int(parts[3]), width=int(parts[4]),
                            height=int(parts[5]), client_width=int(parts[6]), client_height=int(parts[7]),
                            origin=(int(parts[8]), int(parts[9])), caption=unescape(parts[10]))
            elif parts[0] == "control":
                controls[int(parts[1])] = dict(cls=parts[2], rect=tuple(map(int, parts[3:7])), style=int(parts[7], 16),
                                               text=unescape(parts[8]))
            elif parts[0] == "tab":
                tab = [int(i) for i in parts[1].split()]
        return form, controls, tab

    def text(self, name):
        # The probe's answer ends with a line break, CR LF on Windows' standard output.
        return unescape(self.ask("text", str(IDS[name])).removesuffix("\n").removesuffix("\r"))

    def set_text(self, name, text):
        self.ask("set", str(IDS[name]), text)

    def boxes(self, press_ok=False):
        found = []
        for line in self.ask("boxes", *(["ok"] if press_ok else [])).splitlines():
            parts = line.split("\t")
            found.append((unescape(parts[1]), unescape(parts[2])))
        return found

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], check=True, env=dict(os.environ, DISPLAY=self.display), timeout=30)

    def click(self, name):
        """A real mouse click in the middle of the control, through the X server."""
        form, _, _ = self.layout()
        left, top, width, height = expected_rect(name)
        x, y = form["origin"][0] + left + width // 2, form["origin"][1] + top + height // 2
        self.xdotool("mousemove", "--sync", str(x), str(y))
        time.sleep(0.2)
        self.xdotool("click", "1")

    def type_text(self, text):
        self.xdotool("type", "--delay", "20", text)

    def registry_values(self):
        """The settings key as Wine's reg shows it: name -> (type, data)."""
        values = {}
        for line in self.wine("reg", "query", SETTINGS_KEY).splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")
        return values

    def delete_settings(self):
        self.wine("reg", "delete", SETTINGS_KEY, "/f", check=False)


def wait_until(predicate, seconds, what):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if predicate():
            return
        time.sleep(0.25)
    raise AssertionError(f"timed out waiting for {what}")
