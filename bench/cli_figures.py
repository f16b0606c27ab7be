"""The command line's figures: a sampled check of a large file over a far link, its probe rate
on loopback against wrk, and its memory on a very large file.

Each figure is a function (sides, rounds) -> table row, registered in FIGURES; bench.py runs them
with its own. Sides gives the build, the run folder and the nginx both sides talk to.
"""
import os
import re
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1024 * 1024

# The far check: a 1 GiB file, 1024 probes of 4 KiB one MiB apart, 25 ms each way.
FAR_SIZE = 1024 * MIB
FAR_STEP = MIB
FAR_LENGTH = 4096
FAR_DELAY_MS = 25
FAR_JOBS = 8
# The window's way makes one connection per probe, one at a time: two round trips a probe, about
# 100 s for 1024 probes. It is measured over the first FAR_SLOW_PROBES and scaled, since every
# probe costs the same there.
FAR_SLOW_PROBES = 128

# The loopback rate: probes of 4 KiB 16 KiB apart over the same file, over JOBS connections.
RATE_STEP = 16 * 1024
RATE_JOBS = 8
RATE_WRK_SECONDS = 3

# The memory figure: a sparse 4 GiB file, the default sampled check.
HUGE_SIZE = 4 * 1024 * MIB
MEMORY_LIMIT = 32 * MIB


def cli_path(sides):
    return os.path.join(sides.build_dir, "src", "tessaly-cli")


def sparse_file(path, size):
    if not (os.path.exists(path) and os.path.getsize(path) == size):
        with open(path, "wb") as f:
            f.truncate(size)


def prepare(sides):
    """The served files and their local copies, made once per run folder."""
    if getattr(sides, "cli_files", None):
        return sides.cli_files
    from bench import write_random_file  # bench.py is the program that imports this module
    served = os.path.join(sides.run_dir, "served", "files")
    big = os.path.join(served, "big.bin")
    write_random_file(big, FAR_SIZE, 14)
    big_local = os.path.join(sides.run_dir, "big-local.bin")
    if not (os.path.exists(big_local) and os.path.getsize(big_local) == FAR_SIZE):
        subprocess.run(["cp", "--reflink=auto", big, big_local], check=True)
    huge = os.path.join(served, "huge.bin")
    sparse_file(huge, HUGE_SIZE)
    huge_local = os.path.join(sides.run_dir, "huge-local.bin")
    sparse_file(huge_local, HUGE_SIZE)
    sides.cli_files = {"big": big_local, "huge": huge_local}
    return sides.cli_files


class DelayProxy:
    """bench/delay_proxy in front of nginx: every byte waits FAR_DELAY_MS each way."""

    def __init__(self, sides):
        self.program = os.path.join(sides.build_dir, "bench", "delay_proxy")
        self.port_file = os.path.join(sides.run_dir, "delay-proxy.port")
        self.target = sides.nginx.port

    def __enter__(self):
        if os.path.exists(self.port_file):
            os.remove(self.port_file)
        self.proc = subprocess.Popen([self.program, str(self.target), str(FAR_DELAY_MS), self.port_file],
                                     stdin=subprocess.DEVNULL)
        deadline = time.time() + 10
        while not os.path.exists(self.port_file):
            if time.time() > deadline or self.proc.poll() is not None:
                raise SystemExit("the delay proxy did not start")
            time.sleep(0.02)
        with open(self.port_file) as f:
            self.port = int(f.read())
        return self

    def __exit__(self, *exc):
        self.proc.kill()
        self.proc.wait()


def timed_check(sides, port, name, local, extra, probes_expected=None):
    """Wall seconds of one tessaly-cli check, and its probe count from the summary."""
    command = [cli_path(sides), "check", f"http://127.0.0.1:{port}/files/{name}", local, "--quiet"] + extra
    started = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True, timeout=900)
    seconds = time.perf_counter() - started
    if done.returncode != 0:
        raise SystemExit(f"{' '.join(command)} exited {done.returncode}:\n{done.stderr}")
    found = re.search(r"^probes: (\d+)", done.stderr, re.MULTILINE)
    if not found:
        raise SystemExit(f"no probe count in:\n{done.stderr}")
    probes = int(found.group(1))
    if probes_expected is not None and probes != probes_expected:
        raise SystemExit(f"{' '.join(command)} made {probes} probes, not {probes_expected}")
    return seconds, probes


def far_check(sides, rounds):
    from bench import alternate
    figure = f"sampled check, 1 GiB, 1024 probes of 4 KiB, 50 ms round trip (s): --jobs {FAR_JOBS} vs one connection per probe"
    print(f"bench: {figure}", flush=True)
    files = prepare(sides)
    # The tail probe ends exactly at the end of the file: one more than the 1024 every MiB.
    probes = FAR_SIZE // FAR_STEP + 1
    common = ["--step", str(FAR_STEP), "--length", str(FAR_LENGTH)]
    with DelayProxy(sides) as proxy:
        def fast():
            return timed_check(sides, proxy.port, "big.bin", files["big"], common + ["--jobs", str(FAR_JOBS)],
                               probes)[0]

        def slow():
            limit = ["--to", str(FAR_SLOW_PROBES * FAR_STEP), "--jobs", "1", "--no-keep-alive"]
            seconds, made = timed_check(sides, proxy.port, "big.bin", files["big"], common + limit)
            return seconds * probes / made

        pair = alternate(min(rounds, 3), fast, slow)
    # The round-trip limit: every job makes its share of the probes one round trip each.
    floor = probes / FAR_JOBS * 2 * FAR_DELAY_MS / 1000
    speedup = 1 / pair.ratio
    return (figure + f"; round-trip limit {floor:.1f} s", f"{pair.ours:.2f}", f"{pair.peer:.1f}",
            f"{speedup:.1f} x faster", ">= 10 x faster", speedup >= 10)


def loopback_rate(sides, rounds):
    from bench import alternate, field, run
    figure = f"check probe rate on loopback, --jobs {RATE_JOBS} (probes/s) vs wrk -c {RATE_JOBS} keep-alive"
    print(f"bench: {figure}", flush=True)
    files = prepare(sides)
    windows = FAR_SIZE // RATE_STEP

    def ours():
        seconds, probes = timed_check(sides, sides.nginx.port, "big.bin", files["big"],
                                      ["--step", str(RATE_STEP), "--length", str(FAR_LENGTH),
                                       "--jobs", str(RATE_JOBS)])
        return probes / seconds

    def wrk():
        out = run(["wrk", "-t2", f"-c{RATE_JOBS}", f"-d{RATE_WRK_SECONDS}s", "-s",
                   os.path.join(HERE, "probe_keepalive.lua"), sides.nginx.url("big.bin"), "--",
                   f"127.0.0.1:{sides.nginx.port}", "0",
                   str(RATE_STEP), str(FAR_LENGTH), str(windows)])
        if "Non-2xx" in out or "Socket errors" in out:
            raise SystemExit(f"wrk saw failures:\n{out}")
        return field(out, "Requests/sec")

    pair = alternate(rounds, ours, wrk)
    return (figure, f"{pair.ours:.0f}", f"{pair.peer:.0f}", f"{pair.ratio:.2f}", ">= 0.90", pair.ratio >= 0.9)


def huge_memory(sides, _rounds):
    figure = "check memory, 4 GiB sparse file, default sampling, peak resident (MiB)"
    print(f"bench: {figure}", flush=True)
    files = prepare(sides)
    command = ["/usr/bin/time", "-v", cli_path(sides), "check", sides.nginx.url("huge.bin"), files["huge"],
               "--quiet", "--jobs", "8"]
    peaks = []
    for _ in range(3):
        done = subprocess.run(command, capture_output=True, text=True, timeout=600)
        if done.returncode != 0:
            raise SystemExit(f"{' '.join(command)} exited {done.returncode}:\n{done.stderr}")
        peaks.append(int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr).group(1)) * 1024)
    peak = max(peaks)
    return (figure, f"{peak / MIB:.1f}", "", "", "<= 32 MiB", peak <= MEMORY_LIMIT)


FIGURES = {
    "cli-far-check": far_check,
    "cli-loopback-rate": loopback_rate,
    "cli-memory": huge_memory,
}
