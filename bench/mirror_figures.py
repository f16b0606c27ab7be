"""The mirrors' figures. Three mirrors of the mend's 1 GiB file, each an nginx folder behind a delay
proxy of its own (a far server: 50 ms, and a line of its own of FAR_MBIT each way), the first
serving a corrupted copy (a byte changed in every MiB).

The mirror job: the local copy damaged in three places (the mend's damage), mended with a
metalink of 1 MiB SHA-256 pieces listing the three mirrors, the corrupted one first, side by side in
one run with aria2c on the same copy and metalink (which gives up on the corrupted mirror: shown),
and with aria2c given the good mirrors first (its bar run, what the figures are judged against).
For each side: the bytes fetched (the answers' bodies, from nginx's log), the wall time, whether
the tool verified its result and whether the result equals the server's copy.

The download job: the file fetched whole where there is no local copy, with a metalink of three
good mirrors, against a metalink of one, each mirror's line DOWNLOAD_MBIT each way.

Registered in bench.py's FIGURES as two figures that return the rows of their targets; the
side-by-side tables are printed and kept in mirrors.md beside results.md.
"""
import os
import statistics
import subprocess
import time

import cli_figures
import mend_figures
import side_by_side

MIB = 1024 * 1024
NAME = mend_figures.NAME
SIZE = mend_figures.SIZE
PIECE = mend_figures.PIECE
FAR_MBIT = 100
DOWNLOAD_MBIT = 400
MIRRORS = ("bad", "a", "b")  # served as /mirrors/NAME/big.bin; "bad" holds the corrupted copy


def prepare(sides):
    """The mirrors' folders (hard links to the file, and the corrupted copy), made once per run folder."""
    if getattr(sides, "mirror_files", None):
        return sides.mirror_files
    files = mend_figures.prepare(sides)
    served = os.path.join(sides.run_dir, "served", "mirrors")
    for mirror in MIRRORS:
        os.makedirs(os.path.join(served, mirror), exist_ok=True)
    for mirror in ("a", "b"):
        linked = os.path.join(served, mirror, NAME)
        if not (os.path.exists(linked) and os.path.samefile(linked, files["big"])):
            if os.path.exists(linked):
                os.remove(linked)
            os.link(files["big"], linked)
    bad = os.path.join(served, "bad", NAME)
    if not os.path.exists(bad) or os.path.getmtime(bad) < os.path.getmtime(files["big"]):
        print("bench: making the corrupted mirror's copy", flush=True)
        subprocess.run(["cp", "--reflink=auto", files["big"], bad + ".part"], check=True)
        with open(bad + ".part", "r+b") as f:
            for at in range(12345, SIZE, MIB):
                f.seek(at)
                byte = f.read(1)
                f.seek(at)
                f.write(bytes([byte[0] ^ 0x40]))
        os.replace(bad + ".part", bad)
    download = os.path.join(sides.run_dir, "download-work")
    os.makedirs(download, exist_ok=True)
    sides.mirror_files = dict(files, download=download)
    return sides.mirror_files


def metalink(files, urls):
    """The mend's metalink of the file, with these mirrors by priority."""
    pieces = "".join(f"      <hash>{digest}</hash>\n" for digest in files["pieces"])
    listed = "".join(f'    <url priority="{i + 1}">{url}</url>\n' for i, url in enumerate(urls))
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<metalink xmlns="urn:ietf:params:xml:ns:metalink">\n'
            f'  <file name="{NAME}">\n    <size>{SIZE}</size>\n'
            f'    <hash type="sha-256">{files["sha256"]}</hash>\n'
            f'    <pieces length="{PIECE}" type="sha-256">\n{pieces}    </pieces>\n{listed}  </file>\n</metalink>\n')


class Mirrors:
    """A delay proxy in front of nginx for each mirror, each with a line of its own."""

    def __init__(self, sides, mbit):
        self.proxies = []
        for mirror in MIRRORS:
            proxy = cli_figures.DelayProxy(sides, mbit=mbit)
            proxy.port_file = os.path.join(sides.run_dir, f"delay-proxy-mirror-{mirror}.port")
            self.proxies.append(proxy)

    def __enter__(self):
        for proxy in self.proxies:
            proxy.__enter__()
        return self

    def __exit__(self, *exc):
        for proxy in self.proxies:
            proxy.__exit__(*exc)

    def url(self, mirror, folder=None):
        """The mirror's address through its own proxy; with folder, that folder's copy on its line."""
        port = self.proxies[MIRRORS.index(mirror)].port
        return f"http://127.0.0.1:{port}/mirrors/{folder or mirror}/{NAME}"


def write_metalink(sides, name, files, urls):
    path = os.path.join(sides.run_dir, name)
    with open(path, "w") as f:
        f.write(metalink(files, urls))
    return path


def timed(command, cwd=None):
    started = time.perf_counter()
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=1800)
    return done, time.perf_counter() - started


def table(rows):
    header = ("side", "bytes fetched (bodies)", "wall time (s)", "exit", "verified", "equals the server's copy")
    rows = [header] + rows
    widths = [max(len(row[i]) for row in rows) for i in range(len(header))]
    lines = ["| " + " | ".join(cell.ljust(widths[i]) for i, cell in enumerate(row)) + " |" for row in rows]
    lines.insert(1, "|" + "|".join("-" * (w + 2) for w in widths) + "|")
    return "\n".join(lines)


def aria2c(meta, folder):
    return ["aria2c", "--check-integrity=true", "--allow-overwrite=true", "--auto-file-renaming=false",
            "--file-allocation=none", "--console-log-level=error", "--summary-interval=0",
            "--download-result=hide", "-d", folder, meta]


def mirror_job(sides, rounds):
    print("bench: mend of 1 GiB damaged in three places from three far mirrors, the first corrupted, "
          "against aria2c", flush=True)
    files = prepare(sides)
    rounds = min(rounds, 3)
    work = mend_figures.Work(files)
    log = cli_figures.AccessLog(sides, "mirror-access.log")
    cli = cli_figures.cli_path(sides)
    label = f"three mirrors at 50 ms, {FAR_MBIT} Mbit/s each"
    with Mirrors(sides, FAR_MBIT) as mirrors:
        bad_first = write_metalink(sides, "mirrors-bad-first.meta4", files, [mirrors.url(m) for m in ("bad", "a", "b")])
        good_first = write_metalink(sides, "mirrors-good-first.meta4", files, [mirrors.url(m) for m in ("a", "b", "bad")])
        commands = {
            "tessaly-cli mend, metalink, corrupted mirror first": (
                [cli, "mend", mirrors.url("bad"), work.path, "--metalink", bad_first, "--quiet"], None),
            "aria2c, the same metalink (corrupted mirror first)": (aria2c(bad_first, work.folder), None),
            "aria2c, the good mirrors first": (aria2c(good_first, work.folder), None),
        }
        runs = {name: [] for name in commands}
        names = list(commands)
        for i in range(rounds):
            order = names[i % len(names):] + names[:i % len(names)]
            for name in order:
                command, cwd = commands[name]
                work.restore()
                log.mark()
                done, seconds = timed(command, cwd)
                _, body = log.sent()
                whole = work.known_whole = work.whole()
                last = done.stdout.strip().splitlines()[-1] if done.stdout.strip() else ""
                verified = (mend_figures.VerifiedBy(last) if name.startswith("tessaly")
                            else "yes (SHA-256 pieces)" if done.returncode == 0 else "no (it gave up)")
                runs[name].append({"seconds": seconds, "body": body, "code": done.returncode, "whole": whole,
                                   "verified": verified, "stderr": done.stderr})
            print(f"    round {i + 1}: " + ", ".join(f"{n.split(',')[0]} {runs[n][-1]['seconds']:.2f} s" for n in names),
                  flush=True)

    def median(name, key):
        return statistics.median(r[key] for r in runs[name])

    shown = [(name, f"{median(name, 'body'):,.0f}", f"{median(name, 'seconds'):.2f}",
              "/".join(str(r["code"]) for r in runs[name]), runs[name][-1]["verified"],
              "yes" if all(r["whole"] for r in runs[name]) else "NO") for name in names]
    text = table(shown)
    print("\n" + text + "\n", flush=True)
    with open(os.path.join(sides.run_dir, "mirrors.md"), "w") as f:
        f.write(text + "\n")
    sides.extra_tables.append(("The mirror job, side by side", text))
    for name in names:
        side_by_side.record(sides.run_dir, "mend of 1 GiB from three mirrors, the first corrupted", label, name,
                            median(name, "seconds"), median(name, "body"), tessaly=name.startswith("tessaly"))

    ours, bar = names[0], names[2]
    survived = all(r["code"] == 0 and r["whole"] and r["verified"].startswith("yes") and "dropped the mirror" in r["stderr"]
                   for r in runs[ours])
    aria_failed = any(r["code"] != 0 or not r["whole"] for r in runs[names[1]])
    most = median(bar, "body") + 4 * PIECE
    ratio = statistics.median(a["seconds"] / b["seconds"] for a, b in zip(runs[ours], runs[bar]))
    return [
        (f"mirror job: bytes fetched vs aria2c's with the good mirrors first, plus 4 pieces ({label})",
         f"{median(ours, 'body'):,.0f}", f"{median(bar, 'body'):,.0f}",
         f"{median(ours, 'body') / median(bar, 'body'):.3f}", "<= aria2c's + 4 MiB", median(ours, "body") <= most),
        (f"mirror job: wall time (s) vs aria2c's with the good mirrors first ({label})",
         f"{median(ours, 'seconds'):.2f}", f"{median(bar, 'seconds'):.2f}", f"{ratio:.2f}", "<= 0.50", ratio <= 0.5),
        ("mirror job: the corrupted mirror survived (dropped, the file verified); aria2c with it first gave up: "
         + ("yes" if aria_failed else "no"), "yes" if survived else "no", "", "", "survived", survived),
    ]


def download_job(sides, rounds):
    print(f"bench: download of 1 GiB with no local copy from three mirrors against one ({DOWNLOAD_MBIT} Mbit/s each)",
          flush=True)
    files = prepare(sides)
    rounds = min(rounds, 2)
    cli = cli_figures.cli_path(sides)
    target = os.path.join(files["download"], NAME)
    log = cli_figures.AccessLog(sides, "mirror-access.log")
    label = f"mirrors at 50 ms, {DOWNLOAD_MBIT} Mbit/s each"
    with Mirrors(sides, DOWNLOAD_MBIT) as mirrors:
        # Three good copies, each on a line of its own (the third line's mirror serves a good copy).
        three = write_metalink(sides, "download-three.meta4", files,
                               [mirrors.url("a"), mirrors.url("b"), mirrors.url("bad", folder="a")])
        one = write_metalink(sides, "download-one.meta4", files, [mirrors.url("a")])
        commands = {"tessaly-cli mend into a new file, three mirrors": [cli, "mend", mirrors.url("a"), target,
                                                                         "--metalink", three, "--quiet"],
                    "tessaly-cli mend into a new file, one mirror": [cli, "mend", mirrors.url("a"), target,
                                                                      "--metalink", one, "--quiet"]}
        runs = {name: [] for name in commands}
        for i in range(rounds):
            for name, command in commands.items():
                if os.path.exists(target):
                    os.remove(target)
                log.mark()
                done, seconds = timed(command)
                _, body = log.sent()
                if done.returncode != 0:
                    raise SystemExit(f"{' '.join(command)} exited {done.returncode}:\n{done.stdout}{done.stderr}")
                whole = subprocess.run(["cmp", "-s", target, files["big"]]).returncode == 0
                runs[name].append({"seconds": seconds, "body": body, "whole": whole,
                                   "verified": mend_figures.VerifiedBy(done.stdout.strip().splitlines()[-1])})
            print(f"    round {i + 1}: " + ", ".join(f"{n.split(', ')[1]} {runs[n][-1]['seconds']:.2f} s" for n in commands),
                  flush=True)
    if os.path.exists(target):
        os.remove(target)
    names = list(commands)

    def median(name, key):
        return statistics.median(r[key] for r in runs[name])

    text = table([(name, f"{median(name, 'body'):,.0f}", f"{median(name, 'seconds'):.2f}", "0",
                   runs[name][-1]["verified"], "yes" if all(r["whole"] for r in runs[name]) else "NO") for name in names])
    print("\n" + text + "\n", flush=True)
    with open(os.path.join(sides.run_dir, "mirrors.md"), "a") as f:
        f.write("\n" + text + "\n")
    sides.extra_tables.append(("The download from mirrors", text))
    for name in names:
        side_by_side.record(sides.run_dir, "download of 1 GiB with no local copy", label, name,
                            median(name, "seconds"), median(name, "body"), tessaly=True)
    speedup = median(names[1], "seconds") / median(names[0], "seconds")
    whole = all(r["whole"] and r["verified"].startswith("yes") for side in runs.values() for r in side)
    return [(f"download: three mirrors against one, speed ({label})", f"{median(names[0], 'seconds'):.2f} s",
             f"{median(names[1], 'seconds'):.2f} s", f"{speedup:.2f}", ">= 2.50, verified", speedup >= 2.5 and whole)]


FIGURES = {"mirrors": mirror_job, "mirror-download": download_job}
