"""The update's figures: a new version of a file whose bytes moved, side by side with what a user
would otherwise run. On loopback and through the far link (50 ms, 100 Mbit/s).

The version job: 1 GiB of random bytes (the command line's big.bin) is the old version; the new one
has 1000 bytes inserted, 5000 deleted, 64 KiB changed and its first 16 MiB moved to the end; zsyncmake
makes the control file of the new version. The sides, in the same rounds: tessaly-cli mend in place,
tessaly-cli mend --output, zsync -i OLD -o NEW with the same control file, and curl downloading the
new version. For each: the bytes fetched (nginx's log of the answers' bodies), the wall time, the
bytes the process wrote (its rusage), its peak resident memory, and for tessaly-cli and zsync the
rate of the scan over the old file (tessaly-cli's JSON says its scan's time; zsync's is the time
between "reading seed file" and "Read ..." in its output).

The 8 GiB rows: a sparse file of 8 GiB with 64 MiB of data scattered in it, mended in place from three
small damages and updated from the same edits as the version job, each against the time the digest
library takes for the file's SHA-1 (openssl dgst -sha1, in the same run): the proof's floor.
"""
import json
import os
import random
import statistics
import subprocess
import tempfile
import time

import cli_figures
import side_by_side
from side_by_side import median, ratio_of_rounds

MIB = 1024 * 1024
KIB = 1024
FAR_MBIT = 100
ROUNDS = 3
VERSION_JOB = "update of 1 GiB: 1000 bytes inserted, 5000 deleted, 64 KiB changed, 16 MiB moved to the end"
HUGE = 8 * 1024 * MIB
HUGE_DATA_PIECES = 64  # of 1 MiB each, scattered


def edits(size, moved=16 * MIB):
    """The new version as pieces of the old one: (old offset, length) or bytes. Offsets of the edits
    are of the old file: 1000 bytes inserted at 316 MiB, 5000 deleted at 616 MiB, 64 KiB changed at
    816 MiB (scaled to the file's size), the first 16 MiB put at the end."""
    rng = random.Random(25)
    scale = size / (1024 * MIB)
    insert, delete, change = (int(x * scale) // 4096 * 4096 + 777 for x in (316 * MIB, 616 * MIB, 816 * MIB))
    return [(moved, insert - moved), rng.randbytes(1000), (insert, delete - insert), (delete + 5000, change - delete - 5000),
            rng.randbytes(64 * KIB), (change + 64 * KIB, size - change - 64 * KIB), (0, moved)]


def write_version(old, new, size):
    """Writes the new version from the old, a few megabytes at a time; zero runs stay holes."""
    with open(old, "rb") as source, open(new + ".part", "wb") as out:
        for piece in edits(size):
            if isinstance(piece, bytes):
                out.write(piece)
                continue
            offset, length = piece
            source.seek(offset)
            while length > 0:
                chunk = source.read(min(length, 8 * MIB))
                if chunk.count(0) == len(chunk):
                    out.seek(len(chunk), os.SEEK_CUR)
                else:
                    out.write(chunk)
                length -= len(chunk)
        out.truncate(out.tell())
    os.replace(new + ".part", new)


def zsyncmake(data, control, name):
    if not os.path.exists(control) or os.path.getmtime(control) < os.path.getmtime(data):
        print(f"bench: making the control file of {name} with zsyncmake", flush=True)
        subprocess.run(["zsyncmake", "-u", name, "-o", control + ".part", data], check=True, capture_output=True)
        os.replace(control + ".part", control)


def prepare(sides):
    if getattr(sides, "update_files", None):
        return sides.update_files
    cli_figures.prepare(sides)
    old = os.path.join(sides.run_dir, "served", "files", "big.bin")
    folder = os.path.join(sides.run_dir, "served", "mend", "version")
    os.makedirs(folder, exist_ok=True)
    new = os.path.join(folder, "new.bin")
    if not os.path.exists(new) or os.path.getmtime(new) < os.path.getmtime(old):
        print("bench: writing the new version of the 1 GiB file", flush=True)
        write_version(old, new, os.path.getsize(old))
    zsyncmake(new, new + ".zsync", "new.bin")
    with open(new + ".zsync", "rb") as f:
        header = f.read(4096).split(b"\n\n")[0].decode("ascii", "replace")
    fields = dict(line.split(": ", 1) for line in header.splitlines() if ": " in line)
    blocks = (int(fields["Length"]) + int(fields["Blocksize"]) - 1) // int(fields["Blocksize"])
    work = os.path.join(sides.run_dir, "update-work")
    os.makedirs(work, exist_ok=True)
    sides.update_files = {"old": old, "new": new, "work": work, "blocks": blocks}
    return sides.update_files


def same(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def run_side(command, cwd=None):
    """Runs one side: its wall time, its peak memory and bytes written, its output lines each with the
    moment it came (for zsync's scan) and its exit status. The memory and the writes are GNU time's
    count of the side alone: a process's own ru_maxrss counts the memory of the one it was forked
    from before its exec, and this one holds more than the sides do once the mend's job has run."""
    handle, usage_file = tempfile.mkstemp(suffix=".time")
    os.close(handle)
    started = time.perf_counter()
    proc = subprocess.Popen(["/usr/bin/time", "-o", usage_file, "-f", "%M %O"] + command, cwd=cwd,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    lines = []
    chunks = []  # what came, with its moment: zsync writes its seed's progress on one line
    pending = b""
    while True:
        chunk = os.read(proc.stdout.fileno(), 65536)
        if not chunk:
            break
        now = time.perf_counter() - started
        chunks.append((now, chunk))
        pending += chunk
        *whole, pending = pending.replace(b"\r", b"\n").split(b"\n")
        lines += [(now, line.decode("utf-8", "replace")) for line in whole if line.strip()]
    if pending.strip():
        lines.append((time.perf_counter() - started, pending.decode("utf-8", "replace")))
    code = proc.wait()
    seconds = time.perf_counter() - started
    proc.stdout.close()
    with open(usage_file) as f:  # after "Command exited with non-zero status N" when it did
        peak_kib, outputs = map(int, f.read().split()[-2:])
    os.remove(usage_file)
    if code not in (0, 1):
        raise SystemExit(f"{' '.join(command)} exited {code}:\n" + "\n".join(l for _, l in lines[-20:]))
    return {"seconds": seconds, "rss": peak_kib * KIB, "written": outputs * 512, "lines": lines, "chunks": chunks}


def zsync_scan_seconds(chunks):
    """From the moment zsync says it reads the seed file to the moment it says it has read it (both on
    one line, the seed's progress between them)."""
    text, start = b"", None
    for moment, chunk in chunks:
        text += chunk
        at = text.find(b"reading seed file")
        if at < 0:
            continue
        if start is None:
            start = moment
        if text.find(b"Read ", at) >= 0:
            return moment - start
    return None


def tessaly_json(lines):
    for _, line in reversed(lines):
        if line.startswith('{"mend"'):
            return json.loads(line)["mend"]
    raise SystemExit("no JSON summary from tessaly-cli:\n" + "\n".join(l for _, l in lines[-20:]))


def version_sides(sides, port, files):
    cli = os.path.abspath(cli_figures.cli_path(sides))
    url = f"http://127.0.0.1:{port}/mend/version/new.bin"
    work = files["work"]
    in_place = os.path.join(work, "in-place.bin")
    out = os.path.join(work, "out.bin")
    return {
        "tessaly-cli mend, in place": ([cli, "mend", url, in_place, "--quiet", "--json"], in_place, True),
        "tessaly-cli mend --output": ([cli, "mend", url, files["old"], "-o", out, "--quiet", "--json"], out, False),
        "zsync -i OLD -o NEW": (["zsync", "-i", files["old"], "-o", out, url + ".zsync"], out, False),
        "curl, the new version": (["curl", "-sS", "-o", out, url], out, False),
    }


def restore(files, in_place):
    for name in os.listdir(files["work"]):
        os.remove(os.path.join(files["work"], name))
    if in_place:
        subprocess.run(["cp", "--reflink=auto", "--sparse=always", files["old"],
                        os.path.join(files["work"], "in-place.bin")], check=True)


def measure_version(sides, port, label, files, rounds):
    log = cli_figures.AccessLog(sides, "mend-access.log")
    commands = version_sides(sides, port, files)
    names = list(commands)
    runs = {name: [] for name in names}
    old_size = os.path.getsize(files["old"])
    for i in range(rounds):
        for name in side_by_side.in_turn(names, i):
            command, result, in_place = commands[name]
            restore(files, in_place)
            log.mark()
            side = run_side(command, cwd=files["work"])
            side["sent"], side["body"] = log.sent()
            side["whole"] = same(result, files["new"])
            if name.startswith("tessaly"):
                summary = tessaly_json(side["lines"])
                side["scan"] = old_size / max(summary["scan_milliseconds"], 1) * 1000
                side["moved"] = summary["bytes_moved"]
                side["flushes"] = summary["flushes"]
                side["flush_seconds"] = summary["flush_milliseconds"] / 1000
                side["blocks"] = files["blocks"]
            elif name.startswith("zsync"):
                scan = zsync_scan_seconds(side["chunks"])
                side["scan"] = old_size / scan if scan else None
            runs[name].append(side)
        print(f"    {label} round {i + 1}: " +
              ", ".join(f"{n.split(',')[0].split(' -')[0]} {runs[n][-1]['seconds']:.2f} s" for n in names), flush=True)
    restore(files, False)
    return runs


def table(results):
    header = ("side", "network", "bytes fetched (bodies)", "wall time (s)", "bytes written", "peak RSS (MiB)",
              "scan (MB/s)", "equals the new version")
    rows = [header]
    for label, runs in results.items():
        for name, side in runs.items():
            scan = median(side, "scan")
            rows.append((name, label, f"{median(side, 'body'):,.0f}", f"{median(side, 'seconds'):.2f}",
                         f"{median(side, 'written'):,.0f}", f"{median(side, 'rss') / MIB:.0f}",
                         "" if scan is None else f"{scan / 1e6:.0f}", "yes" if all(r["whole"] for r in side) else "NO"))
    return side_by_side.markdown_table(rows)


def version(sides, rounds):
    print(f"bench: {VERSION_JOB}, against zsync -i and curl", flush=True)
    files = prepare(sides)
    rounds = min(rounds, ROUNDS)
    results = {"loopback": measure_version(sides, sides.nginx.port, "loopback", files, rounds)}
    far = f"50 ms, {FAR_MBIT} Mbit/s"
    with cli_figures.DelayProxy(sides, mbit=FAR_MBIT) as proxy:
        results[far] = measure_version(sides, proxy.port, far, files, rounds)
    side_by_side.keep_table(sides, "update.md", "The update, side by side", table(results))
    side_by_side.record_sides(sides.run_dir, VERSION_JOB, results)
    rows = []
    for label, runs in results.items():
        ours, output, peer = runs["tessaly-cli mend, in place"], runs["tessaly-cli mend --output"], runs["zsync -i OLD -o NEW"]
        whole = all(r["whole"] for r in ours + output)
        ratio = median(ours, "body") / median(peer, "body")
        rows.append((f"update, bytes fetched (bodies) vs zsync's ({label})", f"{median(ours, 'body'):,.0f}",
                     f"{median(peer, 'body'):,.0f}", f"{ratio:.3f}", "<= 1.000", ratio <= 1.0 and whole))
        for side, what in ((ours, "in place"), (output, "--output")):
            ratio = ratio_of_rounds(side, peer, "seconds")
            rows.append((f"update {what}, wall time (s) vs zsync -i's ({label})", f"{median(side, 'seconds'):.2f}",
                         f"{median(peer, 'seconds'):.2f}", f"{ratio:.2f}", "<= 0.50", ratio <= 0.5 and whole))
        if label == "loopback":
            ratio = statistics.median(a["scan"] / b["scan"] for a, b in zip(ours, peer) if b["scan"])
            rows.append(("update, the scan's rate over the old file (MB/s) vs zsync's", f"{median(ours, 'scan') / 1e6:.0f}",
                         f"{median(peer, 'scan') / 1e6:.0f}", f"{ratio:.1f}", ">= 4.0", ratio >= 4.0))
            written = median(ours, "written")
            floor = median(ours, "moved") + median(ours, "body")
            rows.append(("update in place, bytes written vs 1.1 x (moved + fetched)", f"{written:,.0f}", f"{floor:,.0f}",
                         f"{written / floor:.2f}", "<= 1.10", written <= 1.1 * floor))
            limit = 64 * MIB + 40 * median(ours, "blocks")
            rss = max(r["rss"] for r in ours + output)
            rows.append(("update, peak resident memory (MiB) vs 64 MiB + 40 bytes a block", f"{rss / MIB:.0f}",
                         f"{limit / MIB:.0f}", f"{rss / limit:.2f}", "<= 1.00", rss <= limit))
            rows.append(("update in place, flushes before overwriting moved bytes, and their time (s); shown",
                         f"{median(ours, 'flushes'):.0f}", f"{median(ours, 'flush_seconds'):.2f}", "", "(shown)", "n/a"))
    return rows


def prepare_huge(sides):
    """The 8 GiB sparse file (data scattered in it), its new version, their control files, and the
    damaged local copy's damage; made once per run folder."""
    if getattr(sides, "huge_files", None):
        return sides.huge_files
    folder = os.path.join(sides.run_dir, "served", "mend", "huge")
    os.makedirs(folder, exist_ok=True)
    old = os.path.join(folder, "old.bin")
    if not (os.path.exists(old) and os.path.getsize(old) == HUGE):
        print("bench: writing the sparse 8 GiB file", flush=True)
        rng = random.Random(88)
        with open(old + ".part", "wb") as f:
            f.truncate(HUGE)
            for i in range(HUGE_DATA_PIECES):
                f.seek(rng.randrange(0, HUGE - MIB) // 4096 * 4096)
                f.write(rng.randbytes(MIB))
        os.replace(old + ".part", old)
    new = os.path.join(folder, "new.bin")
    if not os.path.exists(new) or os.path.getmtime(new) < os.path.getmtime(old):
        print("bench: writing the new version of the 8 GiB file", flush=True)
        write_version(old, new, HUGE)
    zsyncmake(old, old + ".zsync", "old.bin")
    zsyncmake(new, new + ".zsync", "new.bin")
    rng = random.Random(89)
    damage = []
    with open(old, "rb") as f:
        for offset, length in ((1 << 30, 4096), (4 << 30, 1), (6 << 30, 3 * MIB)):
            f.seek(offset)
            damage.append((offset, bytes(b ^ rng.randrange(1, 256) for b in f.read(length))))
    work = os.path.join(sides.run_dir, "huge-work")
    os.makedirs(work, exist_ok=True)
    sides.huge_files = {"old": old, "new": new, "damage": damage, "work": work}
    return sides.huge_files


def sha1_seconds(path):
    started = time.perf_counter()
    subprocess.run(["openssl", "dgst", "-sha1", path], check=True, capture_output=True)
    return time.perf_counter() - started


def huge(sides, rounds):
    print("bench: 8 GiB sparse file, damage and version jobs, against the SHA-1 of the file", flush=True)
    files = prepare_huge(sides)
    cli = cli_figures.cli_path(sides)
    local = os.path.join(files["work"], "local.bin")
    base = f"http://127.0.0.1:{sides.nginx.port}/mend/huge"
    jobs = {"damaged in three places": ("old.bin", files["old"], files["damage"]),
            "the version job's edits": ("new.bin", files["new"], [])}
    rows = []
    for job, (name, target, damage) in jobs.items():
        ours, floor = [], []
        for i in range(min(rounds, ROUNDS)):
            subprocess.run(["cp", "--sparse=always", files["old"], local], check=True)
            with open(local, "r+b") as f:
                for offset, data in damage:
                    f.seek(offset)
                    f.write(data)
            side = run_side([cli, "mend", f"{base}/{name}", local, "--quiet", "--json"])
            if not same(local, target):
                raise SystemExit(f"the 8 GiB {job}: the file is not the server's copy")
            ours.append(side["seconds"])
            floor.append(sha1_seconds(target))
            print(f"    8 GiB {job} round {i + 1}: {ours[-1]:.2f} s, SHA-1 {floor[-1]:.2f} s", flush=True)
        os.remove(local)
        ratio = statistics.median(a / b for a, b in zip(ours, floor))
        side_by_side.record(sides.run_dir, f"8 GiB sparse file, {job}", "loopback", "tessaly-cli mend",
                            statistics.median(ours), tessaly=True)
        rows.append((f"mend of an 8 GiB sparse file, {job}: wall time (s) vs its SHA-1 (openssl dgst)",
                     f"{statistics.median(ours):.2f}", f"{statistics.median(floor):.2f}", f"{ratio:.2f}", "<= 1.30",
                     ratio <= 1.3))
    return rows


FIGURES = {"update": version, "update-8g": huge}
