"""Publishing's figures, side by side in one run:

- tessaly-cli publish on the 1 GiB file (its folder: the control file, the metalink and the
  SHA256SUMS, from one read) against zsyncmake alone, against zsyncmake then sha256sum one after
  the other (what a server's owner runs today), and against the floor: the file's whole SHA-256
  at the digest library's own rate (`openssl speed -evp sha256` on 1 MiB buffers), which no tool
  that proves the file with a SHA-256 can beat. The file is in the page cache for every side (it
  is read once before the rounds).
- the mend of the 1 GiB file damaged in three places (the mend figure's damage) from publish's
  newer control file (--strong sha224) against the same mend from its MD4 one.

Registered in bench.py's FIGURES; each returns the rows of its targets.
"""
import os
import re
import statistics
import subprocess
import time

import cli_figures
import mend_figures
import side_by_side

SIZE = cli_figures.FAR_SIZE
NAME = "big.bin"
PUBLISH_LIMIT = 0.35  # of zsyncmake's time alone
FLOOR_LIMIT = 1.3     # of the SHA-256 floor
STRONG_LIMIT = 1.2    # the mend from a SHA-224 control file, of the mend from an MD4 one


def linked_folder(sides, *parts):
    """A folder in the run folder holding a hard link to the 1 GiB file and nothing else."""
    big = os.path.join(sides.run_dir, "served", "files", NAME)
    folder = os.path.join(sides.run_dir, *parts)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        if name != NAME:
            os.remove(os.path.join(folder, name))
    linked = os.path.join(folder, NAME)
    if not (os.path.exists(linked) and os.path.samefile(linked, big)):
        if os.path.exists(linked):
            os.remove(linked)
        os.link(big, linked)
    return folder, linked


def sha256_floor_seconds():
    """The seconds SHA-256 takes over SIZE bytes at the library's own rate."""
    done = subprocess.run(["openssl", "speed", "-seconds", "3", "-bytes", str(1 << 20), "-evp", "sha256"],
                          capture_output=True, text=True, check=True)
    rate = float(re.search(r"(?m)^sha256\s+([\d.]+)k\s*$", done.stdout).group(1)) * 1000  # bytes a second
    return SIZE / rate, rate


def timed(command, **kwargs):
    started = time.perf_counter()
    subprocess.run(command, check=True, capture_output=True, stdin=subprocess.DEVNULL, **kwargs)
    return time.perf_counter() - started


def publish(sides, rounds):
    print("bench: publish of 1 GiB against zsyncmake, zsyncmake then sha256sum, and the SHA-256 floor", flush=True)
    cli_figures.prepare(sides)
    cli = cli_figures.cli_path(sides)
    folder, big = linked_folder(sides, "publish-work", "folder")
    zsync_out = os.path.join(sides.run_dir, "publish-work", "zsyncmake.zsync")
    sums_out = os.path.join(sides.run_dir, "publish-work", "sha256sum.txt")
    base = f"http://127.0.0.1:{sides.nginx.port}/files"
    subprocess.run(["cat", big], stdout=subprocess.DEVNULL, check=True)  # into the page cache

    def ours():
        return timed([cli, "publish", folder + "/", "--quiet", "--url", base])

    def zsyncmake():
        return timed(["zsyncmake", "-u", NAME, "-o", zsync_out, big])

    def then_sha256sum():
        seconds = zsyncmake()
        with open(sums_out, "w") as out:
            started = time.perf_counter()
            subprocess.run(["sha256sum", big], stdout=out, check=True)
        return seconds + time.perf_counter() - started

    sides_run = {"tessaly-cli publish (.zsync, .meta4, SHA256SUMS)": ours, "zsyncmake": zsyncmake,
                 "zsyncmake, then sha256sum": then_sha256sum}
    names = list(sides_run)
    times = {name: [] for name in names}
    rounds = min(rounds, 5)
    for i in range(rounds):
        for name in names[i % len(names):] + names[:i % len(names)]:
            times[name].append(sides_run[name]())
        print(f"    round {i + 1}: " + ", ".join(f"{n.split(' (')[0]} {times[n][-1]:.2f} s" for n in names), flush=True)
    floor, rate = sha256_floor_seconds()

    # What was published is what the peers say: the same SHA-256, a control file zsync reads.
    with open(os.path.join(folder, "SHA256SUMS")) as f:
        ours_sum = f.read().split()[0]
    with open(sums_out) as f:
        peer_sum = f.read().split()[0]
    same = ours_sum == peer_sum and all(os.path.exists(os.path.join(folder, NAME + ext)) for ext in (".zsync", ".meta4"))

    median = {name: statistics.median(times[name]) for name in names}
    for name in names:
        side_by_side.record(sides.run_dir, "publish 1 GiB", "local", name, median[name], tessaly=name.startswith("tessaly"))
    side_by_side.record(sides.run_dir, "publish 1 GiB", "local", "SHA-256 at the library's rate (the floor)", floor)
    t = median[names[0]]
    return [
        ("publish (all three outputs) of 1 GiB, wall time (s) vs zsyncmake alone", f"{t:.2f}", f"{median['zsyncmake']:.2f}",
         f"{t / median['zsyncmake']:.2f}", f"<= {PUBLISH_LIMIT:.2f}, same SHA-256 as sha256sum",
         t / median["zsyncmake"] <= PUBLISH_LIMIT and same),
        ("publish vs zsyncmake then sha256sum, one after the other; shown, not judged", f"{t:.2f}",
         f"{median['zsyncmake, then sha256sum']:.2f}", f"{t / median['zsyncmake, then sha256sum']:.2f}", "(shown)",
         "n/a"),
        (f"publish vs the whole-file SHA-256 at the library's rate ({rate / 1e6:.0f} MB/s, openssl speed -evp sha256)",
         f"{t:.2f}", f"{floor:.2f}", f"{t / floor:.2f}", f"<= {FLOOR_LIMIT:.2f}", t / floor <= FLOOR_LIMIT),
    ]


def mend_strong(sides, rounds):
    print("bench: mend of 1 GiB from publish's SHA-224 control file against its MD4 one", flush=True)
    files = mend_figures.prepare(sides)
    cli = cli_figures.cli_path(sides)
    commands = {}
    for strong in ("md4", "sha224"):
        folder, big = linked_folder(sides, "served", "publish", strong)
        subprocess.run([cli, "publish", big, "--quiet", "--strong", strong], check=True, capture_output=True)
        commands[strong] = [cli, "mend", f"http://127.0.0.1:{sides.nginx.port}/publish/{strong}/{NAME}",
                            mend_figures.Work(files).path, "--quiet"]
    work = mend_figures.Work(files)
    times = {strong: [] for strong in commands}
    rounds = min(rounds, 5)
    for i in range(rounds):
        for strong in (("md4", "sha224") if i % 2 == 0 else ("sha224", "md4")):
            work.restore()
            started = time.perf_counter()
            done = subprocess.run(commands[strong], capture_output=True, text=True, timeout=1800)
            times[strong].append(time.perf_counter() - started)
            whole = work.known_whole = work.whole()
            # publish writes FILE.meta4 beside, which the mend then uses to prove the result too.
            proved = re.search(r"^verified: SHA-256 of the zsync control file (matches|and SHA-256 of the metalink match)$",
                               done.stdout, re.MULTILINE)
            if done.returncode != 0 or not whole or not proved:
                raise SystemExit(f"the mend from the {strong} control file failed:\n{done.stdout}{done.stderr}")
        print(f"    round {i + 1}: MD4 {times['md4'][-1]:.2f} s, SHA-224 {times['sha224'][-1]:.2f} s", flush=True)
    ratio = statistics.median(a / b for a, b in zip(times["sha224"], times["md4"]))
    for strong, label in (("md4", "MD4"), ("sha224", "SHA-224")):
        side_by_side.record(sides.run_dir, "mend of 1 GiB from publish's control file", "loopback",
                            f"tessaly-cli mend, {label} blocks", statistics.median(times[strong]), tessaly=True)
    return [("mend of 1 GiB damaged in three places from a --strong sha224 control file vs an MD4 one, wall time (s)",
             f"{statistics.median(times['sha224']):.2f}", f"{statistics.median(times['md4']):.2f}", f"{ratio:.2f}",
             f"<= {STRONG_LIMIT:.2f}", ratio <= STRONG_LIMIT)]


FIGURES = {"publish": publish, "mend-strong": mend_strong}
