"""The command line's figures: a sampled check of a large file over a far link (against the
window's way, and against the mend's sampling of the same file), its probe rate on loopback
against wrk, and its memory on a very large file.

Each figure is a function (sides, rounds) -> table row, registered in FIGURES; bench.py runs them
with its own. Sides gives the build, the run folder and the nginx both sides talk to.
"""
import os
import re
import statistics
import subprocess
import time

import side_by_side

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1024 * 1024

# The far check: a 1 GiB file, 1024 probes of 4 KiB one MiB apart, 25 ms each way.
FAR_SIZE = 1024 * MIB
FAR_STEP = MIB
FAR_LENGTH = 4096
FAR_DELAY_MS = 25
FAR_JOBS = 8
# The window's way makes one connection per probe, one at a time: two round trips a probe, about
# 100 s for 1024 probes. It is measured over the first FAR_SLOW_PROBES (a local copy of the file's
# first FAR_SLOW_PROBES MiB and a probe) and scaled, since every probe costs the same there.
FAR_SLOW_PROBES = 128
# The far check against the mend's sampling of the same file: both with their defaults (four
# connections, a probe of 4 KiB every MiB), the check's time at most this times the mend's.
FAR_PAIR_LIMIT = 1.5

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
    # The far figures fetch big.bin from /far/, whose answers nginx logs (what each side fetched).
    far = os.path.join(sides.run_dir, "served", "far")
    os.makedirs(far, exist_ok=True)
    linked = os.path.join(far, "big.bin")
    if not (os.path.exists(linked) and os.path.samefile(linked, big)):
        if os.path.exists(linked):
            os.remove(linked)
        os.link(big, linked)
    # The window's way checks a copy of the first FAR_SLOW_PROBES windows.
    head = os.path.join(sides.run_dir, "big-head-local.bin")
    head_size = FAR_SLOW_PROBES * FAR_STEP + FAR_LENGTH
    if not (os.path.exists(head) and os.path.getsize(head) == head_size):
        with open(big, "rb") as source, open(head, "wb") as out:
            out.write(source.read(head_size))
    sides.cli_files = {"big": big_local, "huge": huge_local, "head": head}
    return sides.cli_files


class AccessLog:
    """nginx's log of what it sent for one location: per answer, the bytes with its head and its body's."""

    def __init__(self, sides, name):
        self.path = os.path.join(sides.run_dir, name)

    def mark(self):
        self.start = os.path.getsize(self.path) if os.path.exists(self.path) else 0

    def sent(self):
        """(bytes with the heads, bodies' bytes) since mark(). The body of an error page for a file
        that is not there (404, 410: a published file looked for that the server does not have)
        is neither the file's bytes nor what is published about it: it counts on the wire only."""
        time.sleep(0.2)  # nginx logs an answer once it is sent; the client may have ended first
        if not os.path.exists(self.path):
            return 0, 0
        with open(self.path, "rb") as f:
            f.seek(self.start)
            answers = [line.split() for line in f.read().splitlines() if line.strip()]
        missing = (b"404", b"410")
        return sum(int(a[0]) for a in answers), sum(int(a[1]) for a in answers if a[-1] not in missing)

    def ranges(self):
        """The Range header of each request answered since mark() ("" for none)."""
        with open(self.path, "rb") as f:
            f.seek(self.start)
            lines = f.read().decode("latin-1").splitlines()
        return [line.split('"')[1] if line.count('"') >= 2 else "" for line in lines if line.strip()]


class DelayProxy:
    """bench/delay_proxy in front of nginx (or of another server on loopback, at target): every byte
    waits FAR_DELAY_MS each way, and with mbit each direction carries at most that many megabits a
    second, shared by every connection."""

    def __init__(self, sides, target=None, mbit=0):
        self.program = os.path.join(sides.build_dir, "bench", "delay_proxy")
        self.target = sides.nginx.port if target is None else target
        self.mbit = mbit
        self.port_file = os.path.join(sides.run_dir, f"delay-proxy-{self.target}.port")

    def __enter__(self):
        if os.path.exists(self.port_file):
            os.remove(self.port_file)
        self.proc = subprocess.Popen([self.program, str(self.target), str(FAR_DELAY_MS), self.port_file,
                                      str(self.mbit)], stdin=subprocess.DEVNULL)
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


def timed_check(sides, port, name, local, extra, probes_expected=None, folder="files"):
    """Wall seconds of one tessaly-cli check, and its probe count from the summary."""
    command = [cli_path(sides), "check", f"http://127.0.0.1:{port}/{folder}/{name}", local, "--quiet"] + extra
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
    from bench import alternate, field, run
    figure = (f"sampled check, 1 GiB, 1024 probes of 4 KiB, 50 ms round trip (s): --jobs {FAR_JOBS} vs the "
              "window's check (a connection per probe)")
    print(f"bench: {figure}", flush=True)
    files = prepare(sides)
    # The tail probe ends exactly at the end of the file: one more than the 1024 every MiB.
    probes = FAR_SIZE // FAR_STEP + 1
    common = ["--step", str(FAR_STEP), "--length", str(FAR_LENGTH)]
    log = AccessLog(sides, "far-access.log")
    fetched = {"fast": [], "slow": []}
    with DelayProxy(sides) as proxy:
        def fast():
            log.mark()
            seconds = timed_check(sides, proxy.port, "big.bin", files["big"], common + ["--jobs", str(FAR_JOBS)],
                                  probes, folder="far")[0]
            fetched["fast"].append(log.sent()[1])
            return seconds

        def slow():
            # The window itself (the benchmark program's scan), over the copy of the first windows.
            log.mark()
            out = run([sides.programs["headless"], "scan", str(proxy.port), "/far/big.bin", files["head"], "0",
                       str(FAR_STEP), str(FAR_LENGTH), str(FAR_SLOW_PROBES)], env=sides.env, timeout=900)
            fetched["slow"].append(log.sent()[1] * probes / FAR_SLOW_PROBES)
            return probes / field(out, "probes/s")

        pair = alternate(min(rounds, 3), fast, slow)
    job = f"check of 1 GiB, {probes} probes of 4 KiB"
    side_by_side.record(sides.run_dir, job, "50 ms", f"tessaly-cli check --jobs {FAR_JOBS}", pair.ours,
                        statistics.median(fetched["fast"]), tessaly=True)
    side_by_side.record(sides.run_dir, job, "50 ms", "the window's check (a connection per probe, scaled)",
                        pair.peer, statistics.median(fetched["slow"]), tessaly=True)
    # The round-trip limit: every job makes its share of the probes one round trip each.
    floor = probes / FAR_JOBS * 2 * FAR_DELAY_MS / 1000
    speedup = 1 / pair.ratio
    return (figure + f"; one round trip per probe per job would be {floor:.1f} s", f"{pair.ours:.2f}",
            f"{pair.peer:.1f}", f"{speedup:.1f} x faster", ">= 10 x faster", speedup >= 10)


def far_check_against_mend(sides, rounds):
    """The check and the mend's sampling of the same file, both with their defaults, over the far
    link: the check asks for its probes several to a request, as the mend's sampling does."""
    from bench import alternate
    figure = ("sampled check vs the mend's sampling of the same 1 GiB file (defaults: 4 connections, 4 KiB "
              "every MiB), 50 ms round trip (s)")
    print(f"bench: {figure}", flush=True)
    files = prepare(sides)
    probes = FAR_SIZE // FAR_STEP + 1
    log = AccessLog(sides, "far-access.log")
    fetched = {"check": [], "mend": []}
    with DelayProxy(sides) as proxy:
        url = f"http://127.0.0.1:{proxy.port}/far/big.bin"

        def check():
            log.mark()
            seconds = timed_check(sides, proxy.port, "big.bin", files["big"], [], probes, folder="far")[0]
            fetched["check"].append(log.sent()[1])
            return seconds

        def mend():
            # Nothing is published beside /far/big.bin and the copy is whole: the mend samples it
            # and finds nothing to repair.
            log.mark()
            command = [cli_path(sides), "mend", url, files["big"], "--quiet"]
            started = time.perf_counter()
            done = subprocess.run(command, capture_output=True, text=True, timeout=900)
            seconds = time.perf_counter() - started
            fetched["mend"].append(log.sent()[1])
            verdict = done.stdout.strip().splitlines()[-1] if done.stdout.strip() else ""
            if done.returncode != 0 or not verdict.startswith(f"sampled: {probes} probes agree"):
                raise SystemExit(f"{' '.join(command)} exited {done.returncode}:\n{done.stdout}{done.stderr}")
            return seconds

        pair = alternate(min(rounds, 3), check, mend)
    job = f"check of 1 GiB, {probes} probes of 4 KiB (defaults)"
    side_by_side.record(sides.run_dir, job, "50 ms", "tessaly-cli check", pair.ours,
                        statistics.median(fetched["check"]), tessaly=True)
    side_by_side.record(sides.run_dir, job, "50 ms", "tessaly-cli mend, sampling (nothing published)", pair.peer,
                        statistics.median(fetched["mend"]), tessaly=True)
    return (figure, f"{pair.ours:.2f}", f"{pair.peer:.2f}", f"{pair.ratio:.2f}", f"<= {FAR_PAIR_LIMIT:.2f}",
            pair.ratio <= FAR_PAIR_LIMIT)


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
    "cli-far-check-vs-mend": far_check_against_mend,
    "cli-loopback-rate": loopback_rate,
    "cli-memory": huge_memory,
}
