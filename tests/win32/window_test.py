#!/usr/bin/env python3
"""The window test of Tessaly.exe under Wine and Xvfb, against nginx on loopback: the window and
its controls are where the form description puts them, Check logs probe lines, a failure shows
the error report, a close request during a check saves the ten fields in the registry at once and
the program ends when Stop has ended the check, and the next start shows the fields.

  window_test.py WINE_RUN TESSALY_EXE PROBE_EXE DISPLAY_FILE PEERS_ENV SCRATCH_DIR
"""
import os
import shutil
import sys

from tessaly_window import (COMPONENTS, FIELDS, FORM, IDS, TAB_ORDER, Tessaly, expected_rect, wait_until)

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def host_path(path):
    return "Z:" + path.replace("/", "\\")


def check_layout(app):
    form, controls, tab = app.layout()
    for key in ("cls", "left", "top", "width", "height", "client_width", "client_height", "caption"):
        check(form[key] == FORM[key], f"form {key}: {form[key]!r}, described {FORM[key]!r}")
    for name, cls, _parent, *_size, text in COMPONENTS:
        control = controls.get(IDS[name])
        if control is None:
            check(False, f"{name}: no control")
            continue
        check(control["cls"].lower() == cls.lower(), f"{name}: class {control['cls']}, described {cls}")
        check(control["rect"] == expected_rect(name), f"{name}: at {control['rect']}, described {expected_rect(name)}")
        if cls != "msctls_progress32":
            check(control["text"] == text, f"{name}: text {control['text']!r}, described {text!r}")
    names = {v: k for k, v in IDS.items()}
    check([names.get(i) for i in tab] == TAB_ORDER, f"tab order {[names.get(i) for i in tab]}")


def log_lines(app):
    return [line for line in app.text("mLog").split("\r\n") if line]


def main():
    wine_run, exe, probe, display_file, peers_env, scratch = sys.argv[1:7]
    peers = dict(line.strip().split("=", 1) for line in open(peers_env) if "=" in line)
    os.makedirs(scratch, exist_ok=True)
    local = os.path.join(scratch, "local.bin")
    shutil.copyfile(os.path.join(peers["SERVED_DIR"], "files", "sample.bin"), local)
    with open(local, "r+b") as f:  # one damaged byte in the probe at 300000
        f.seek(300005)
        byte = f.read(1)
        f.seek(300005)
        f.write(bytes([byte[0] ^ 0xFF]))

    app = Tessaly(wine_run, exe, probe, display_file, scratch)
    app.delete_settings()
    typed = {"edConnect": "127.0.0.1", "edPort": peers["NGINX_PORT"], "edHost": "localhost",
             "edFile": "/files/sample.bin", "edLoc": host_path(local), "edFrom": "0", "edThrough": "100000",
             "edQLen": "64", "edRStart": "12", "edRLen": ""}
    try:
        # First start: nothing saved, the window as described with its defaults.
        app.start()
        check_layout(app)

        # The user fills in the fields; one of them typed through the keyboard.
        for name, text in typed.items():
            app.set_text(name, "" if name == "edQLen" else text)
        app.click("edQLen")
        app.type_text(typed["edQLen"])
        wait_until(lambda: app.text("edQLen") == typed["edQLen"], 20, "the typed probe length")

        app.click("btGo")
        size = int(peers["SAMPLE_SIZE"])
        expected = [f"{o} {'error' if o == 300000 else 'ok'}" for o in range(0, size - 64, 100000)]
        wait_until(lambda: len(log_lines(app)) >= len(expected), 120, "the check's log lines")
        check(log_lines(app) == expected, f"log: {log_lines(app)[:5]}... ({len(log_lines(app))} lines)")
        check(app.boxes() == [], f"boxes after the check: {app.boxes()}")

        # The same check over TLS, to the test CA's server that the prefix's root store trusts,
        # logs the same lines below the first ones.
        app.set_text("edConnect", "https://127.0.0.1")
        app.set_text("edPort", peers["TLS_PORT"])
        app.click("btGo")
        wait_until(lambda: len(log_lines(app)) >= 2 * len(expected), 120, "the TLS check's log lines")
        check(log_lines(app)[len(expected):] == expected, f"log over TLS: {log_lines(app)[len(expected):][:5]}...")
        check(app.boxes() == [], f"boxes after the TLS check: {app.boxes()}")
        # A certificate that has expired stops the check at its first probe, in the error report.
        app.set_text("edHost", "expired.test")
        app.click("btGo")
        app.ask("box", "20000")
        shown = app.boxes(press_ok=True)
        check(len(shown) == 1 and shown[0][1].startswith("The certificate of expired.test has expired: it was valid "
                                                         "until 2020-02-01 00:00 UTC\n"), f"error report: {shown}")
        wait_until(lambda: app.boxes() == [], 20, "the error report to close")
        check(len(log_lines(app)) == 2 * len(expected), "lines logged from a server whose certificate expired")
        for name in ("edConnect", "edPort", "edHost"):
            app.set_text(name, typed[name])

        # A failure reaches the error report, captioned with the program's title.
        app.set_text("edQLen", "64k")
        app.click("btGo")
        app.ask("box", "20000")
        shown = app.boxes(press_ok=True)
        check(shown == [("Tessaly", "'64k' is not a valid integer value.")], f"error report: {shown}")
        wait_until(lambda: app.boxes() == [], 20, "the error report to close")
        app.set_text("edQLen", typed["edQLen"])

        # A check that never ends by itself (a step of 0) takes input between its probes: a close
        # request saves the fields at once but the window stays while the check goes on, and
        # Stop ends the check and with it the program.
        typed["edThrough"] = "0"
        app.set_text("edThrough", typed["edThrough"])
        before = len(log_lines(app))
        app.click("btGo")
        wait_until(lambda: len(log_lines(app)) >= before + 3, 60, "probes of the endless check")
        app.ask("close")
        wait_until(lambda: app.registry_values().get("edThrough", ("", ""))[1] == "0", 30, "the save at the close")
        running = len(log_lines(app))
        wait_until(lambda: len(log_lines(app)) >= running + 3, 60, "the check going on after the close request")
        check(app.process.poll() is None, "the program ended while its check ran")
        app.click("btStop")
        check(app.wait_closed() == 0, "exit code")
        values = app.registry_values()
        for name in FIELDS:
            check(values.get(name, (None, None))[0] == "REG_SZ", f"{name}: saved as {values.get(name)}")
            check(values.get(name, (None, ""))[1] == typed[name], f"{name}: saved {values.get(name)}, typed {typed[name]!r}")
        check(set(values) == set(FIELDS), f"values under the key: {sorted(values)}")

        # The next start shows them.
        app.start()
        for name in FIELDS:
            check(app.text(name) == typed[name], f"{name} after restart: {app.text(name)!r}")
        check(log_lines(app) == [], "the log starts empty")
        app.ask("close")
        check(app.wait_closed() == 0, "exit code of the second run")
    finally:
        app.kill()
        app.delete_settings()
    if failures:
        print(f"{len(failures)} checks failed")
        return 1
    print("window test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
