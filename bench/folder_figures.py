"""The folder's figures: tessaly-cli mend URL/ DIR on a folder of 200 files of 5 MiB with a SHA256SUMS,
three of them damaged and one missing, side by side in one run with the tools a user would otherwise
pick: rsync -rc against an rsync daemon serving the same folder, aria2c with a metalink of the 200
files, and a loop of sha256sum -c with curl for the files that fail. On loopback and through the
delay proxy (50 ms round trip, 100 Mbit/s each way). A second tessaly-cli row, shown and not
judged, has a zsync control file beside each file as well (zsyncmake's).

aria2c's metalink holds what the SHA256SUMS holds (each file's size and SHA-256), so both tools
start from the same published facts; a second aria2c row, shown and not judged, has 1 MiB SHA-256
pieces as well. For each side: the bytes it fetched (the answers' bodies from nginx's access log;
for rsync, what its client received, from its --stats), the wall time and how many files equal the
server's copies afterwards. Registered in bench.py's FIGURES as one figure that returns the rows of
its targets; its side-by-side table is printed and kept in folder.md beside results.md.
"""
import hashlib
import os
import pwd
import random
import re
import shutil
import socket
import subprocess
import time

import cli_figures
import side_by_side
from side_by_side import median, ratio_of_rounds

MIB = 1024 * 1024
FILES = 200
SIZE = 5 * MIB
FOLDER = "folder-bench"
PIECE = MIB
# The damage, as a download leaves it: a megabyte of zeros from an interrupted part (it crosses one
# of the sampling's probes), and 4 KiB and one byte between probes (found only by the digest).
DAMAGE = {"disk-017.img": (2 * MIB + 100000, MIB, "zeros"),
          "disk-101.img": (3 * MIB + 512 * 1024, 4096, "flipped"),
          "disk-163.img": (1234567, 1, "flipped")}
MISSING = "disk-042.img"
FAR_MBIT = 100  # the far link's rate, each way


def names():
    return [f"disk-{i:03d}.img" for i in range(1, FILES + 1)]


def prepare(sides):
    """The served folder, its SHA256SUMS, the metalinks' digests and the work folder; made once per
    run folder."""
    if getattr(sides, "folder_files", None):
        return sides.folder_files
    served = os.path.join(sides.run_dir, "served", FOLDER)
    os.makedirs(served, exist_ok=True)
    digests, pieces = {}, {}
    cache = os.path.join(sides.run_dir, "folder.digests")
    known = {}
    if os.path.exists(cache):
        for line in open(cache).read().splitlines():
            name, whole, *rest = line.split()
            known[name] = (whole, rest)
    for number, name in enumerate(names(), 1):
        path = os.path.join(served, name)
        fresh = not (os.path.exists(path) and os.path.getsize(path) == SIZE)
        if fresh:
            with open(path + ".part", "wb") as f:
                f.write(random.Random(1000 + number).randbytes(SIZE))
            os.replace(path + ".part", path)
        if fresh or name not in known:
            with open(path, "rb") as f:
                data = f.read()
            known[name] = (hashlib.sha256(data).hexdigest(),
                           [hashlib.sha256(data[i:i + PIECE]).hexdigest() for i in range(0, SIZE, PIECE)])
        digests[name], pieces[name] = known[name]
    with open(cache, "w") as f:
        f.write("".join(f"{n} {digests[n]} {' '.join(pieces[n])}\n" for n in names()))
    with open(os.path.join(served, "SHA256SUMS"), "w") as f:
        f.write("".join(f"{digests[n]}  {n}\n" for n in names()))
    # The same folder with a zsync control file beside each file, as a publisher may add them.
    with_control = os.path.join(sides.run_dir, "served", FOLDER + "-zsync")
    os.makedirs(with_control, exist_ok=True)
    for name in names() + ["SHA256SUMS"]:
        linked = os.path.join(with_control, name)
        if os.path.exists(linked) and os.path.samefile(linked, os.path.join(served, name)):
            continue
        if os.path.exists(linked):
            os.remove(linked)
        os.link(os.path.join(served, name), linked)
    made = [n for n in names() if not os.path.exists(os.path.join(with_control, n + ".zsync")) or
            os.path.getmtime(os.path.join(with_control, n + ".zsync")) < os.path.getmtime(os.path.join(served, n))]
    if made:
        print(f"bench: making {len(made)} control files with zsyncmake", flush=True)
    for name in made:
        control = os.path.join(with_control, name + ".zsync")
        subprocess.run(["zsyncmake", "-u", name, "-o", control + ".part", os.path.join(served, name)], check=True,
                       capture_output=True)
        os.replace(control + ".part", control)
    work = os.path.join(sides.run_dir, "folder-work")
    os.makedirs(work, exist_ok=True)
    sides.folder_files = {"served": served, "digests": digests, "pieces": pieces, "work": work}
    return sides.folder_files


def metalink(files, base, with_pieces):
    entries = []
    for name in names():
        piece_lines = ""
        if with_pieces:
            piece_lines = (f'    <pieces length="{PIECE}" type="sha-256">\n' +
                           "".join(f"      <hash>{h}</hash>\n" for h in files["pieces"][name]) + "    </pieces>\n")
        entries.append(f'  <file name="{name}">\n    <size>{SIZE}</size>\n'
                       f'    <hash type="sha-256">{files["digests"][name]}</hash>\n{piece_lines}'
                       f'    <url>{base}/{name}</url>\n  </file>\n')
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<metalink xmlns="urn:ietf:params:xml:ns:metalink">\n' +
            "".join(entries) + "</metalink>\n")


class Work:
    """The local folder, made again before each run: a file a tool left wrong is copied again from
    the served folder, anything else a tool left is removed, then the three are damaged and one is
    removed."""

    def __init__(self, files):
        self.files = files
        self.folder = files["work"]
        self.wrong = set(names())  # files not known to equal the server's copy

    def restore(self):
        listed = set(names())
        for name in os.listdir(self.folder):
            if name not in listed:
                path = os.path.join(self.folder, name)
                shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
        for name in self.wrong | set(DAMAGE) | {MISSING}:
            shutil.copyfile(os.path.join(self.files["served"], name), os.path.join(self.folder, name))
        for name, (offset, length, kind) in DAMAGE.items():
            with open(os.path.join(self.folder, name), "r+b") as f:
                f.seek(offset)
                old = f.read(length)
                f.seek(offset)
                f.write(bytes(length) if kind == "zeros" else bytes(b ^ 0x5A for b in old))
        os.remove(os.path.join(self.folder, MISSING))

    def right(self):
        """How many files equal the server's copies; the others are remembered for the next restore."""
        self.wrong = set()
        for name in names():
            path = os.path.join(self.folder, name)
            try:
                with open(path, "rb") as f:
                    if hashlib.file_digest(f, "sha256").hexdigest() == self.files["digests"][name]:
                        continue
            except OSError:
                pass
            self.wrong.add(name)
        return FILES - len(self.wrong)


class RsyncDaemon:
    """Debian's rsync as a daemon on loopback, serving the folder read-only as the module 'bench'."""

    def __init__(self, sides, served):
        self.run_dir = sides.run_dir
        self.conf = os.path.join(self.run_dir, "rsyncd.conf")
        user = pwd.getpwuid(os.getuid()).pw_name
        with open(self.conf, "w") as f:
            f.write(f"use chroot = no\nuid = {user}\ngid = {os.getgid()}\npid file = {self.run_dir}/rsyncd.pid\n"
                    f"log file = {self.run_dir}/rsyncd.log\n[bench]\n    path = {served}\n    read only = yes\n")

    def __enter__(self):
        from bench import free_port  # bench.py is the program that imports this module
        for _ in range(10):
            self.port = free_port()
            if os.path.exists(os.path.join(self.run_dir, "rsyncd.pid")):
                os.remove(os.path.join(self.run_dir, "rsyncd.pid"))
            self.proc = subprocess.Popen(["rsync", "--daemon", "--no-detach", f"--config={self.conf}",
                                          f"--port={self.port}", "--address=127.0.0.1"],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.time() + 10
            while time.time() < deadline and self.proc.poll() is None:
                try:
                    with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                        return self
                except OSError:
                    time.sleep(0.05)
            self.proc.kill()
            self.proc.wait()
        raise SystemExit("the rsync daemon did not start")

    def __exit__(self, *exc):
        from bench import stop  # bench.py is the program that imports this module
        stop(self.proc)


def sides_for(sides, http_port, rsync_port, files, work):
    """name: (command, whether nginx's log counts its bytes). A command's bytes otherwise come from
    its own words (rsync's --stats)."""
    cli = cli_figures.cli_path(sides)
    base = f"http://127.0.0.1:{http_port}/{FOLDER}"
    metas = {}
    for pieces in (False, True):  # the same metalinks for both tools
        metas[pieces] = os.path.join(sides.run_dir, f"folder-{http_port}{'-pieces' if pieces else ''}.meta4")
        with open(metas[pieces], "w") as f:
            f.write(metalink(files, base, pieces))
    aria2c = ["aria2c", "--check-integrity=true", "--allow-overwrite=true", "--auto-file-renaming=false",
              "--file-allocation=none", "--console-log-level=error", "--summary-interval=0",
              "--download-result=hide", "-d", work.folder, "-M"]
    sums = os.path.join(sides.run_dir, "folder-SHA256SUMS")
    # What a user scripts without a tool for folders: check every file, fetch again the ones that fail.
    loop = (f'cd "{work.folder}" && curl -sS -o "{sums}" "{base}/SHA256SUMS" && '
            f'sha256sum -c --quiet "{sums}" 2>/dev/null | sed -n "s/: FAILED.*$//p" | '
            f'while read -r name; do curl -sS -o "$name" "{base}/$name"; done')
    return {
        "tessaly-cli mend URL/ DIR (SHA256SUMS)": ([cli, "mend", base + "/", work.folder, "--quiet"], True),
        "tessaly-cli, a .zsync beside each file too (shown)": (
            [cli, "mend", base + "-zsync/", work.folder, "--quiet"], True),
        "tessaly-cli --list, aria2c's metalink with pieces (shown)": (
            [cli, "mend", base + "/", work.folder, "--quiet", "--list", metas[True]], True),
        "rsync -rc, rsync daemon": (["rsync", "-rc", "--stats", f"rsync://127.0.0.1:{rsync_port}/bench/",
                                     work.folder + "/"], False),
        "aria2c, metalink of the 200 files (sizes, SHA-256)": (aria2c + [metas[False]], True),
        "aria2c, the same with 1 MiB SHA-256 pieces (shown)": (aria2c + [metas[True]], True),
        "sha256sum -c, then curl for each file that fails": (["bash", "-c", loop], True),
    }


def rsync_received(output):
    found = re.search(r"^Total bytes received: ([0-9,.]+)", output, re.M)
    return int(re.sub(r"[,.]", "", found.group(1))) if found else 0


def run_side(name, command, counted, work, log):
    work.restore()
    log.mark()
    started = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True, timeout=1800)
    seconds = time.perf_counter() - started
    sent, body = log.sent()
    if done.returncode not in (0, 1):
        raise SystemExit(f"{' '.join(command)} exited {done.returncode}:\n{done.stdout}{done.stderr}")
    if not counted:
        body = sent = rsync_received(done.stdout)
    return {"seconds": seconds, "body": body, "sent": sent, "right": work.right(),
            "stdout": done.stdout, "stderr": done.stderr}


def measure_network(sides, http_port, rsync_port, rounds, files, label):
    work = Work(files)
    log = cli_figures.AccessLog(sides, "folder-access.log")
    commands = sides_for(sides, http_port, rsync_port, files, work)
    runs = {name: [] for name in commands}
    order_of = list(commands)
    for i in range(rounds):
        for name in side_by_side.in_turn(order_of, i):
            command, counted = commands[name]
            runs[name].append(run_side(name, command, counted, work, log))
        print(f"    {label} round {i + 1}: " +
              ", ".join(f"{n.split(',')[0].split(' URL')[0]} {runs[n][-1]['seconds']:.2f} s" for n in order_of),
              flush=True)
    return runs


def side_table(results):
    header = ("side", "network", "bytes fetched", "wall time (s)", "files right")
    rows = [header]
    for label, runs in results.items():
        for name, side in runs.items():
            rows.append((name, label, f"{median(side, 'body'):,.0f}", f"{median(side, 'seconds'):.2f}",
                         f"{min(r['right'] for r in side)} of {FILES}"))
    return side_by_side.markdown_table(rows)


def folder(sides, rounds):
    print(f"bench: a folder of {FILES} files of 5 MiB, 3 damaged and 1 missing, against rsync -rc, aria2c and "
          "sha256sum -c with curl", flush=True)
    files = prepare(sides)
    rounds = min(rounds, 3)
    results = {}
    with RsyncDaemon(sides, files["served"]) as rsyncd:
        results["loopback"] = measure_network(sides, sides.nginx.port, rsyncd.port, rounds, files, "loopback")
        far = f"50 ms, {FAR_MBIT} Mbit/s"
        # Each server has a far link of its own, as if each were a machine far away.
        with cli_figures.DelayProxy(sides, mbit=FAR_MBIT) as proxy, \
                cli_figures.DelayProxy(sides, rsyncd.port, mbit=FAR_MBIT) as rsync_proxy:
            results[far] = measure_network(sides, proxy.port, rsync_proxy.port, rounds, files, far)
    side_by_side.keep_table(sides, "folder.md", "The folder, side by side", side_table(results))
    side_by_side.record_sides(sides.run_dir, f"folder of {FILES} files of 5 MiB, 3 damaged, 1 missing", results)

    rows = []
    for label, runs in results.items():
        ours = runs["tessaly-cli mend URL/ DIR (SHA256SUMS)"]
        right = min(r["right"] for r in ours)
        rows.append((f"folder ({label}): files right after tessaly-cli mend URL/ DIR", f"{right}", f"{FILES}", "",
                     f"{FILES} of {FILES}", right == FILES))
        for peer_name, limit in (("rsync -rc, rsync daemon", 1.0),
                                 ("aria2c, metalink of the 200 files (sizes, SHA-256)", 0.5)):
            peer = runs[peer_name]
            ratio = ratio_of_rounds(ours, peer, "seconds")
            rows.append((f"folder ({label}), wall time (s) vs {peer_name.split(',')[0]}'s",
                         f"{median(ours, 'seconds'):.2f}", f"{median(peer, 'seconds'):.2f}", f"{ratio:.2f}",
                         f"<= {limit:.2f}", ratio <= limit))
        peer = runs["aria2c, metalink of the 200 files (sizes, SHA-256)"]
        ratio = median(ours, "body") / median(peer, "body")
        rows.append((f"folder ({label}), bytes fetched vs aria2c's", f"{median(ours, 'body'):,.0f}",
                     f"{median(peer, 'body'):,.0f}", f"{ratio:.2f}", "<= 1.00", ratio <= 1.0))
    return rows


FIGURES = {"folder": folder}
