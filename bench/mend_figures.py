"""The mend's figures: tessaly-cli mend on a 1 GiB file of random bytes damaged in three places (4 KiB,
one byte, 3 MiB), with each source of what the server's copy holds, side by side in one run with
the tools a user would otherwise pick: zsync with the same control file, aria2c with a metalink of
1 MiB SHA-256 pieces, and curl downloading the file again. On loopback and through the 50 ms proxy
limited to 100 Mbit/s (a far server's line, where bytes cost time: unlimited, downloading everything
again looks cheap).

For each side: the bytes it fetched (what nginx sent from its access log: the bodies, which are
what the file's bytes cost, and on the wire with the answers' heads), the
wall time, whether the tool verified its result, whether the result equals the server's copy
(cmp), and what it left on the disk beside the file. Registered in bench.py's FIGURES as one
figure that returns the rows of its targets; its side-by-side table is printed and kept in
mend.md beside results.md.
"""
import hashlib
import os
import random
import re
import shutil
import subprocess
import time

import cli_figures
import side_by_side
from side_by_side import median, ratio_of_rounds

MIB = 1024 * 1024
SIZE = cli_figures.FAR_SIZE  # the far check's 1 GiB file, served at /files/big.bin
NAME = "big.bin"
# (offset, length): 4 KiB and one byte between the sampling's probes (1 MiB apart), 3 MiB across
# three of them.
DAMAGE = [(123338752, 4096), (555555555, 1), (800000000, 3 * MIB)]
PIECE = MIB  # the metalink's pieces
STEP = MIB  # the sampling's default step
FAR_MBIT = 100  # the far link's rate, each way


def prepare(sides):
    """The served folders (hard links to the 1 GiB file, each with what it publishes), the damaged
    bytes, the metalink's piece digests and the work folder; made once per run folder."""
    if getattr(sides, "mend_files", None):
        return sides.mend_files
    cli_figures.prepare(sides)
    served = os.path.join(sides.run_dir, "served")
    big = os.path.join(served, "files", NAME)
    folders = {name: os.path.join(served, "mend", name) for name in ("zsync", "sha256", "plain")}
    for folder in folders.values():
        os.makedirs(folder, exist_ok=True)
        linked = os.path.join(folder, NAME)
        if not (os.path.exists(linked) and os.path.samefile(linked, big)):
            if os.path.exists(linked):
                os.remove(linked)
            os.link(big, linked)
    # The digests, kept beside the file for the next run while the file is the same.
    cache = os.path.join(sides.run_dir, "big.digests")
    stamp = f"{os.path.getsize(big)} {os.stat(big).st_mtime_ns}"
    lines = open(cache).read().splitlines() if os.path.exists(cache) else []
    if not lines or lines[0] != stamp:
        print("bench: hashing the 1 GiB file and its pieces", flush=True)
        whole = hashlib.sha256()
        pieces = []
        with open(big, "rb") as f:
            while True:
                piece = f.read(PIECE)
                if not piece:
                    break
                whole.update(piece)
                pieces.append(hashlib.sha256(piece).hexdigest())
        lines = [stamp, whole.hexdigest()] + pieces
        with open(cache, "w") as f:
            f.write("\n".join(lines) + "\n")
    sha256, pieces = lines[1], lines[2:]
    for name in ("zsync", "sha256"):
        with open(os.path.join(folders[name], "SHA256SUMS"), "w") as f:
            f.write(f"{sha256}  {NAME}\n")
    control = os.path.join(folders["zsync"], NAME + ".zsync")
    if not os.path.exists(control) or os.path.getmtime(control) < os.path.getmtime(big):
        print("bench: making the control file with zsyncmake", flush=True)
        subprocess.run(["zsyncmake", "-u", NAME, "-o", control + ".part", big], check=True, capture_output=True)
        os.replace(control + ".part", control)
    # Each damaged byte differs from the server's: its bits flipped by a random mask that is never 0.
    rng = random.Random(16)
    damage = []
    with open(big, "rb") as f:
        for offset, length in DAMAGE:
            f.seek(offset)
            damage.append((offset, bytes(b ^ rng.randrange(1, 256) for b in f.read(length))))
    work = os.path.join(sides.run_dir, "mend-work")
    os.makedirs(work, exist_ok=True)
    sides.mend_files = {"big": big, "sha256": sha256, "pieces": pieces, "damage": damage, "work": work,
                        "control": control}
    return sides.mend_files


def metalink(files, url):
    pieces = "".join(f"      <hash>{digest}</hash>\n" for digest in files["pieces"])
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<metalink xmlns="urn:ietf:params:xml:ns:metalink">\n'
            f'  <file name="{NAME}">\n    <size>{SIZE}</size>\n'
            f'    <hash type="sha-256">{files["sha256"]}</hash>\n'
            f'    <pieces length="{PIECE}" type="sha-256">\n{pieces}    </pieces>\n'
            f'    <url>{url}</url>\n  </file>\n</metalink>\n')


class Work:
    """The damaged local copy in a folder of its own, made again before each run: whatever a tool
    left there is removed, the file made equal to the server's copy if it is not, then damaged."""

    def __init__(self, files):
        self.files = files
        self.folder = files["work"]
        self.path = os.path.join(self.folder, NAME)

    known_whole = False  # the file equals the server's copy (as the last run left it)

    def restore(self):
        for name in os.listdir(self.folder):
            if name != NAME:
                os.remove(os.path.join(self.folder, name))
        if not (self.known_whole or (os.path.exists(self.path) and os.path.getsize(self.path) == SIZE and self.whole())):
            subprocess.run(["cp", "--reflink=auto", self.files["big"], self.path], check=True)
        self.known_whole = False
        os.chmod(self.path, 0o644)
        with open(self.path, "r+b") as f:
            for offset, data in self.files["damage"]:
                f.seek(offset)
                f.write(data)
        self.inode = os.stat(self.path).st_ino

    def whole(self):
        return subprocess.run(["cmp", "-s", self.path, self.files["big"]]).returncode == 0

    def left_beside(self):
        """Bytes of files other than the local file in its folder, and whether the file itself is
        another file now (written anew rather than in place)."""
        extra = sum(os.path.getsize(os.path.join(self.folder, n)) for n in os.listdir(self.folder) if n != NAME)
        replaced = not os.path.exists(self.path) or os.stat(self.path).st_ino != self.inode
        return extra, replaced


def sides_for(sides, port, files, work):
    """name: (command, cwd, tool verifies its result?) for one network. A command returns its
    stdout; the tessaly sides say themselves whether they verified."""
    cli = cli_figures.cli_path(sides)
    base = f"http://127.0.0.1:{port}/mend"
    meta = os.path.join(sides.run_dir, f"big-{port}.meta4")
    with open(meta, "w") as f:
        f.write(metalink(files, f"{base}/plain/{NAME}"))
    mend = [cli, "mend"]
    return {
        "tessaly-cli mend, zsync control file": (mend + [f"{base}/zsync/{NAME}", work.path, "--quiet"], None),
        "tessaly-cli mend, SHA-256 only": (mend + [f"{base}/sha256/{NAME}", work.path, "--quiet"], None),
        "tessaly-cli mend, nothing published": (mend + [f"{base}/plain/{NAME}", work.path, "--quiet"], None),
        "tessaly-cli mend --full": (mend + [f"{base}/plain/{NAME}", work.path, "--quiet", "--full"], None),
        "zsync, same control file": (["zsync", "-q", "-o", NAME, f"{base}/zsync/{NAME}.zsync"], work.folder),
        "aria2c, metalink of 1 MiB SHA-256 pieces": (
            ["aria2c", "--check-integrity=true", "--allow-overwrite=true", "--auto-file-renaming=false",
             "--file-allocation=none", "--console-log-level=error", "--summary-interval=0",
             "--download-result=hide", "-d", work.folder, meta], None),
        "curl, the whole file again": (["curl", "-sS", "-o", work.path, f"{base}/plain/{NAME}"], None),
    }


# The tools' own verification: zsync checks the control file's SHA-1, aria2c the pieces' and the
# whole file's SHA-256; curl checks nothing.
TOOL_VERIFIES = {"zsync, same control file": "yes (SHA-1)",
                 "aria2c, metalink of 1 MiB SHA-256 pieces": "yes (SHA-256 pieces)",
                 "curl, the whole file again": "no"}


def VerifiedBy(verdict):
    """What the mend's verdict line claims, in the table's words."""
    if not verdict.startswith("verified: "):
        return "no (" + verdict.split(":")[0] + ")"
    shown = verdict[len("verified: "):]
    words = [("every byte compared", "every byte"), ("SHA-1 of the zsync control file", "SHA-1"),
             ("SHA-256", "SHA-256")]
    return "yes (" + ", ".join(short for long, short in words if long in shown) + ")"


def run_side(name, command, cwd, work, log):
    work.restore()
    log.mark()
    started = time.perf_counter()
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=1800)
    seconds = time.perf_counter() - started
    sent, body = log.sent()
    ranges = log.ranges()
    if done.returncode not in (0, 1):
        raise SystemExit(f"{' '.join(command)} exited {done.returncode}:\n{done.stdout}{done.stderr}")
    extra, replaced = work.left_beside()
    whole = work.known_whole = work.whole()
    verified = VerifiedBy(done.stdout.strip().splitlines()[-1]) if name.startswith("tessaly") else TOOL_VERIFIES[name]
    return {"seconds": seconds, "sent": sent, "body": body, "verified": verified, "whole": whole, "extra": extra,
            "replaced": replaced, "stdout": done.stdout, "stderr": done.stderr, "ranges": ranges}


def measure_network(sides, port, rounds, files, label):
    work = Work(files)
    log = cli_figures.AccessLog(sides, "mend-access.log")
    commands = sides_for(sides, port, files, work)
    runs = {name: [] for name in commands}
    names = list(commands)
    for i in range(rounds):
        for name in side_by_side.in_turn(names, i):
            command, cwd = commands[name]
            runs[name].append(run_side(name, command, cwd, work, log))
        print(f"    {label} round {i + 1}: " +
              ", ".join(f"{n.split(',')[0].split(' --')[0]} {runs[n][-1]['seconds']:.2f} s" for n in names), flush=True)
    return runs


def side_table(results):
    header = ("side", "network", "bytes fetched (bodies)", "on the wire (heads too)", "wall time (s)", "verified", "equals the server's copy",
              "left on disk beside it")
    rows = [header]
    for label, runs in results.items():
        for name, side in runs.items():
            last = side[-1]
            beside = f"{last['extra'] / MIB:.0f} MiB" if last["extra"] else "nothing"
            if last["replaced"]:
                beside += ", the file written anew"
            rows.append((name, label, f"{median(side, 'body'):,.0f}", f"{median(side, 'sent'):,.0f}",
                         f"{median(side, 'seconds'):.2f}",
                         last["verified"], "yes" if all(r["whole"] for r in side) else "NO", beside))
    return side_by_side.markdown_table(rows)


def repaired(run):
    """The stretches a mend said it repaired, in the order it said them."""
    return [tuple(map(int, m)) for m in re.findall(r"^repaired (\d+)-(\d+):", run["stdout"], re.M)]


def covers(stretch, damage):
    offset, length = damage
    return stretch[0] <= offset and offset + length - 1 <= stretch[1]


def asked_alone_for(run, damage, most):
    """Whether one request asked for a single range of at most most bytes that covers damage."""
    for asked in run["ranges"]:
        m = re.fullmatch(r"bytes=(\d+)-(\d+)", asked)
        if m and covers((int(m.group(1)), int(m.group(2))), damage) and int(m.group(2)) - int(m.group(1)) < most:
            return True
    return False


def sha256_only_held(side):
    """The 3 MiB stretch (wider than the step) repaired by the sampling, before the full pass (a
    request for it alone, its edges narrowed to within a probe's length); the 4 KiB and the one byte
    by the full pass after it; the three said in offset order; the result verified by the SHA-256."""
    for run in side:
        said = repaired(run)
        if len(said) != 3 or not all(map(covers, said, DAMAGE)):
            return False
        if not asked_alone_for(run, DAMAGE[2], DAMAGE[2][1] + 2 * 4096):
            return False
        if "comparing every byte" not in run["stderr"] or "SHA-256" not in run["verified"] or not run["whole"]:
            return False
    return True


def nothing_held(side):
    """The 3 MiB stretch found and repaired, with at most 1 % of the file fetched."""
    return all(any(covers(s, DAMAGE[2]) for s in repaired(run)) for run in side) and \
        median(side, "sent") <= SIZE / 100


def mend(sides, rounds):
    print("bench: mend of a 1 GiB file damaged in three places, against zsync, aria2c and curl", flush=True)
    files = prepare(sides)
    rounds = min(rounds, 3)
    results = {"loopback": measure_network(sides, sides.nginx.port, rounds, files, "loopback")}
    far = f"50 ms, {FAR_MBIT} Mbit/s"
    with cli_figures.DelayProxy(sides, mbit=FAR_MBIT) as proxy:
        results[far] = measure_network(sides, proxy.port, rounds, files, far)
    side_by_side.keep_table(sides, "mend.md", "The mend, side by side", side_table(results))
    side_by_side.record_sides(sides.run_dir, "mend of 1 GiB damaged in three places", results)

    rows = []
    for label, runs in results.items():
        ours, peer = runs["tessaly-cli mend, zsync control file"], runs["zsync, same control file"]
        # The file's bytes are the bodies; the heads differ by what the server writes in them (nginx
        # says "Connection: keep-alive" to a client that keeps the connection, 5 bytes more than
        # "close"), so the wire's count is shown beside it and not judged.
        ratio = median(ours, "body") / median(peer, "body")
        rows.append((f"mend with a control file, bytes fetched (bodies) vs zsync's ({label})",
                     f"{median(ours, 'body'):,.0f}", f"{median(peer, 'body'):,.0f}", f"{ratio:.5f}", "<= 1.00000",
                     ratio <= 1.0))
        ratio = median(ours, "sent") / median(peer, "sent")
        rows.append((f"the same, on the wire with the answers' heads ({label}); shown, not judged",
                     f"{median(ours, 'sent'):,.0f}", f"{median(peer, 'sent'):,.0f}", f"{ratio:.5f}", "(shown)", "n/a"))
        ratio = ratio_of_rounds(ours, peer, "seconds")
        left = max(r["extra"] for r in ours)
        rows.append((f"mend with a control file, wall time (s) vs zsync's ({label}); no second copy on disk",
                     f"{median(ours, 'seconds'):.2f}", f"{median(peer, 'seconds'):.2f}", f"{ratio:.2f}",
                     "<= 0.50, nothing beside", ratio <= 0.5 and left == 0 and not any(r["replaced"] for r in ours)))
        side = runs["tessaly-cli mend, SHA-256 only"]
        rows.append((f"mend with only a SHA-256 ({label}): 3 MiB found by sampling, 4 KiB and 1 byte by the full pass",
                     f"{median(side, 'seconds'):.2f} s", "", "", "all found, verified", sha256_only_held(side)))
        side = runs["tessaly-cli mend, nothing published"]
        share = median(side, "sent") / SIZE * 100
        rows.append((f"mend with nothing published ({label}): the 3 MiB stretch found, bytes fetched (% of the file)",
                     f"{share:.2f} %", "", "", "<= 1 %", nothing_held(side)))
        ours, peer = runs["tessaly-cli mend --full"], runs["curl, the whole file again"]
        ratio = ratio_of_rounds(ours, peer, "seconds")
        rows.append((f"mend --full, wall time (s) vs curl downloading the file again ({label})",
                     f"{median(ours, 'seconds'):.2f}", f"{median(peer, 'seconds'):.2f}", f"{ratio:.2f}", "<= 1.20",
                     ratio <= 1.2 and all(r["whole"] for r in ours)))
    return rows


FIGURES = {"mend": mend}
