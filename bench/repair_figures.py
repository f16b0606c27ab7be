"""The window's repair: its wall time against curl piped to dd with a megabyte block (beside the
transfer alone, curl to /dev/null, as the floor), and its peak memory with a few differing bytes
and with every byte differing.

Each figure is a function (sides, rounds) -> table row, registered in FIGURES; bench.py runs them
with its own. Sides gives the build, the run folder and the nginx both sides talk to.
"""
import json
import os
import random
import shutil
import statistics
import subprocess

import side_by_side

MIB = 1024 * 1024

# The whole of a 256 MiB file, with DAMAGED bytes scattered over it (or, for the second memory
# figure, every byte of it differing).
REPAIR_SIZE = 256 * MIB
REPAIR_START = 0
DAMAGED = 4096
# Peak memory: a few differing bytes are held with a few fixed buffers; every byte differing is
# the range once, with the same buffers.
FEW_DIFFERING_LIMIT = 24 * MIB
ALL_DIFFERING_ALLOWANCE = 16 * MIB


def prepare(sides):
    """The served file and its local copies, made once per run folder."""
    if getattr(sides, "repair_files", None):
        return sides.repair_files
    from bench import write_random_file  # bench.py is the program that imports this module
    served = os.path.join(sides.run_dir, "served", "files", "repair.bin")
    write_random_file(served, REPAIR_SIZE, 2)
    damaged = os.path.join(sides.run_dir, "repair-damaged.bin")
    if not (os.path.exists(damaged) and os.path.getsize(damaged) == REPAIR_SIZE):
        # DAMAGED single bytes changed at scattered offsets of the range.
        shutil.copyfile(served, damaged + ".part")
        rng = random.Random(3)
        with open(damaged + ".part", "r+b") as f:
            for offset in rng.sample(range(REPAIR_START, REPAIR_START + REPAIR_SIZE), DAMAGED):
                f.seek(offset)
                byte = f.read(1)[0]
                f.seek(offset)
                f.write(bytes([byte ^ 0x5A]))
        os.replace(damaged + ".part", damaged)
    every = os.path.join(sides.run_dir, "repair-every-byte.bin")
    if not (os.path.exists(every) and os.path.getsize(every) == REPAIR_SIZE):
        # Every byte changed: each one differs from the server's.
        flip = bytes(b ^ 0x5A for b in range(256))
        with open(served, "rb") as source, open(every + ".part", "wb") as out:
            while chunk := source.read(16 * MIB):
                out.write(chunk.translate(flip))
        os.replace(every + ".part", every)
    sides.repair_files = {"served": served, "damaged": damaged, "every": every,
                          "work": os.path.join(sides.run_dir, "repair-work.bin")}
    return sides.repair_files


def last_byte():
    return REPAIR_START + REPAIR_SIZE - 1


def tessaly_command(sides, files):
    return [sides.programs["headless"], "repair", str(sides.nginx.port), "/files/repair.bin", files["work"],
            str(REPAIR_START), str(REPAIR_SIZE)]


def dd_command(sides, files):
    """What a careful user types to patch the range by hand: a megabyte block, whole blocks from the
    pipe, the file neither truncated nor moved."""
    return (f"curl -s -r {REPAIR_START}-{last_byte()} {sides.nginx.url('repair.bin')} | "
            f"dd of={files['work']} bs=1M iflag=fullblock conv=notrunc seek={REPAIR_START} oflag=seek_bytes "
            f"status=none")


def floor_command(sides):
    """The transfer alone: no side can be faster than this."""
    return f"curl -s -r {REPAIR_START}-{last_byte()} {sides.nginx.url('repair.bin')} -o /dev/null"


def repaired(files):
    return subprocess.run(["cmp", "-s", files["work"], files["served"]]).returncode == 0


def timed(sides, files, name, command, local, check=True):
    """Wall time of one run of command (a shell line or an argument list), by hyperfine, on a fresh
    copy of local."""
    from bench import run
    shutil.copyfile(local, files["work"])
    line = command if isinstance(command, str) else " ".join(command)
    report = os.path.join(sides.run_dir, "hyperfine.json")
    run(["hyperfine", "--runs", "1", "--style", "none", "-n", name, line, "--export-json", report])
    if check and not repaired(files):
        raise SystemExit(f"{name} left the file different from the server's copy")
    with open(report) as f:
        return json.load(f)["results"][0]["times"][0]


def repair_time(sides, rounds):
    from bench import alternate
    files = prepare(sides)
    print("bench: repair of 256 MiB, wall time", flush=True)
    floors = []

    def ours():
        return timed(sides, files, "tessaly", tessaly_command(sides, files), files["damaged"])

    def peer():
        # The floor goes with the peer, so each round times all three under the same load.
        floors.append(timed(sides, files, "curl", floor_command(sides), files["damaged"], check=False))
        return timed(sides, files, "curl-dd", dd_command(sides, files), files["damaged"])

    pair = alternate(rounds, ours, peer)
    floor = statistics.median(floors)
    # Every side asks for the same range, exactly: its bytes are what each fetched.
    job = f"repair of a 256 MiB range, {DAMAGED} bytes differing"
    side_by_side.record(sides.run_dir, job, "loopback", "the window's repair", pair.ours, REPAIR_SIZE, tessaly=True)
    side_by_side.record(sides.run_dir, job, "loopback", "curl piped to dd bs=1M", pair.peer, REPAIR_SIZE)
    side_by_side.record(sides.run_dir, job, "loopback", "curl to /dev/null (the transfer alone)", floor, REPAIR_SIZE)
    figure = (f"repair of 256 MiB, {DAMAGED} bytes differing, wall time (s) vs curl piped to dd bs=1M; "
              f"curl alone {floor:.3f} s")
    return (figure, f"{pair.ours:.3f}", f"{pair.peer:.3f}", f"{pair.ratio:.2f}", "<= 1.00", pair.ratio <= 1.0)


def peak_memory(sides, files, local, differing):
    """The largest peak resident memory of three repairs of local, each checked."""
    from bench import field, run
    peaks = []
    for _ in range(3):
        shutil.copyfile(local, files["work"])
        out = run(["/usr/bin/time", "-v"] + tessaly_command(sides, files))
        if not repaired(files) or f"message {differing} errors" not in out:
            raise SystemExit(f"the repair did not mend the {differing} differing bytes:\n{out}")
        peaks.append(field(out, "Maximum resident set size (kbytes)") * 1024)
    return max(peaks)


def repair_memory(sides, _rounds):
    figure = f"repair memory, 256 MiB range, {DAMAGED} bytes differing, peak resident (MiB)"
    print(f"bench: {figure}", flush=True)
    files = prepare(sides)
    peak = peak_memory(sides, files, files["damaged"], DAMAGED)
    return (figure, f"{peak / MIB:.1f}", "", "", f"<= {FEW_DIFFERING_LIMIT // MIB} MiB",
            peak <= FEW_DIFFERING_LIMIT)


def repair_memory_every_byte(sides, _rounds):
    figure = "repair memory, 256 MiB range, every byte differing, peak resident (MiB) vs range length"
    print(f"bench: {figure}", flush=True)
    files = prepare(sides)
    peak = peak_memory(sides, files, files["every"], REPAIR_SIZE)
    return (figure, f"{peak / MIB:.1f}", f"{REPAIR_SIZE / MIB:.0f}", f"{peak / REPAIR_SIZE:.2f}",
            f"<= range + {ALL_DIFFERING_ALLOWANCE // MIB} MiB", peak <= REPAIR_SIZE + ALL_DIFFERING_ALLOWANCE)


FIGURES = {
    "repair-time": repair_time,
    "repair-memory": repair_memory,
    "repair-memory-every-byte": repair_memory_every_byte,
}
