#!/usr/bin/env python3
"""Runs every benchmark pair against one nginx on loopback and prints the table of figures.

  bench.py BUILD_DIR RUN_DIR [--rounds N] [--only FIGURE ...]

BUILD_DIR holds bench/tessaly_bench_headless (and bench/tessaly_bench_qt when the Qt backend is
built); RUN_DIR receives the generated files, nginx's configuration and logs, and results.md.
The two sides of each pair run in the same rounds, taking turns, and each figure is the median of
its rounds.
"""
import argparse
import os
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time

import cli_figures
import folder_figures
import tls_figures
import mend_figures
import mirror_figures
import publish_figures
import update_figures
import repair_figures
import side_by_side

HERE = os.path.dirname(os.path.abspath(__file__))
HOST = "localhost"  # the Host line both sides send

# The check scan: 20,000 probes of 64 bytes, one connection each, STEP bytes apart; the local
# file is sized so that exactly PROBES windows fit before its end.
PROBES = 20000
PROBE_LEN = 64
PROBE_STEP = 1000
PROBE_FILE_SIZE = PROBES * PROBE_STEP + PROBE_LEN
LOG_LINES = 100000
WRK_SECONDS = 3  # about as long as the scan's 20,000 probes take here


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop(proc):
    """Ends a server: SIGTERM, then a kill if it has not ended within 10 seconds."""
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def write_random_file(path, size, seed):
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    rng = random.Random(seed)
    with open(path + ".part", "wb") as f:
        left = size
        while left > 0:
            n = min(left, 16 * 1024 * 1024)
            f.write(rng.randbytes(n))
            left -= n
    os.replace(path + ".part", path)


def make_files(run_dir):
    files = os.path.join(run_dir, "served", "files")
    os.makedirs(files, exist_ok=True)
    probe = os.path.join(files, "probe.bin")
    write_random_file(probe, PROBE_FILE_SIZE, 1)
    probe_local = os.path.join(run_dir, "probe-local.bin")
    shutil.copyfile(probe, probe_local)
    return {"probe": probe, "probe_local": probe_local}


class Nginx:
    def __init__(self, run_dir):
        self.run_dir = run_dir
        self.port = free_port()
        self.tls_port = free_port()
        self.tls_dir = tls_figures.make_certificates(run_dir)
        os.makedirs(os.path.join(run_dir, "nginx-tmp"), exist_ok=True)
        with open(os.path.join(HERE, "nginx.conf.in")) as f:
            template = f.read()
        user = "user root root;" if os.geteuid() == 0 else ""
        self.conf = os.path.join(run_dir, "nginx.conf")
        with open(self.conf, "w") as f:
            f.write(template.format(user=user, dir=run_dir, port=self.port, tls_port=self.tls_port))

    def __enter__(self):
        log = open(os.path.join(self.run_dir, "nginx.log"), "ab")
        self.proc = subprocess.Popen(["nginx", "-p", self.run_dir, "-c", self.conf,
                                      "-e", os.path.join(self.run_dir, "nginx-error.log")],
                                     stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        deadline = time.time() + 20
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise SystemExit(f"nginx exited at start with code {self.proc.returncode}")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                    return self
            except OSError:
                time.sleep(0.05)
        raise SystemExit("nginx did not start listening")

    def __exit__(self, *exc):
        stop(self.proc)

    def url(self, name):
        return f"http://127.0.0.1:{self.port}/files/{name}"


def run(command, env=None, timeout=300):
    done = subprocess.run(command, capture_output=True, text=True, env=env, timeout=timeout)
    if done.returncode != 0:
        raise SystemExit(f"{' '.join(command)} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return done.stdout + done.stderr


def field(text, name):
    found = re.search(rf"^\s*{re.escape(name)}:?\s+([0-9.]+)", text, re.MULTILINE)
    if not found:
        raise SystemExit(f"no '{name}' in:\n{text}")
    return float(found.group(1))


class Sides:
    """The commands of both sides of every pair."""

    def __init__(self, build_dir, run_dir, nginx, files):
        self.build_dir = build_dir
        self.nginx = nginx
        self.files = files
        self.run_dir = run_dir
        self.programs = {}
        for toolkit in ("headless", "qt"):
            path = os.path.join(build_dir, "bench", f"tessaly_bench_{toolkit}")
            if os.path.exists(path):
                self.programs[toolkit] = path
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
                        XDG_CONFIG_HOME=os.path.join(run_dir, "config"),
                        XDG_RUNTIME_DIR=os.path.join(run_dir, "runtime"))
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        # Tables a figure shows besides its rows: (title, markdown table).
        self.extra_tables = []

    def scan(self, toolkit, log_lines=0):
        out = run([self.programs[toolkit], "scan", str(self.nginx.port), "/files/probe.bin",
                   self.files["probe_local"], "0", str(PROBE_STEP), str(PROBE_LEN), str(PROBES),
                   str(log_lines)], env=self.env)
        return field(out, "probes/s")

    def wrk(self):
        out = run(["wrk", "-t1", "-c1", f"-d{WRK_SECONDS}s", "-s", os.path.join(HERE, "probe.lua"),
                   self.nginx.url("probe.bin"), "--", HOST, "0", str(PROBE_STEP), str(PROBE_LEN), str(PROBES)])
        if "Non-2xx" in out or "Socket errors" in out:
            raise SystemExit(f"wrk saw failures:\n{out}")
        return field(out, "Requests/sec")


class Pair:
    """The rounds of one figure: each side's median, and the median of the rounds' own ratios.
    The two sides of a round run back to back, so the machine's load, which drifts from round to
    round, moves both alike; the ratio of each round cancels it, where the ratio of the two
    medians would compare one round's load with another's."""

    def __init__(self, ours, peer):
        self.ours = statistics.median(ours)
        self.peer = statistics.median(peer)
        self.ratio = statistics.median(a / b for a, b in zip(ours, peer))


def alternate(rounds, first, second, figure=lambda value: value):
    """Runs the two sides rounds times, taking turns (the one to go first changes every round);
    figure turns what a side measured into the figure the table shows."""
    a, b = [], []
    for i in range(rounds):
        if i % 2 == 0:
            a.append(first())
            b.append(second())
        else:
            b.append(second())
            a.append(first())
        print(f"    round {i + 1}: {a[-1]:.4g} / {b[-1]:.4g}  ({figure(a[-1]) / figure(b[-1]):.2f})", flush=True)
    return Pair([figure(x) for x in a], [figure(x) for x in b])


def probe_rate(sides, rounds, toolkit, label):
    figure = f"probe rate, {label} (probes/s vs wrk req/s)"
    if toolkit not in sides.programs:
        return (figure, "not built", "", "", ">= 0.90", "not built")
    print(f"bench: {figure}", flush=True)
    pair = alternate(rounds, lambda: sides.scan(toolkit), sides.wrk)
    return (figure, f"{pair.ours:.0f}", f"{pair.peer:.0f}", f"{pair.ratio:.2f}", ">= 0.90", pair.ratio >= 0.9)


def log_growth(sides, rounds):
    figure = f"cost per probe, {LOG_LINES} log lines vs empty log, Qt (us)"
    if "qt" not in sides.programs:
        return (figure, "not built", "", "", "<= 1.10", "not built")
    print(f"bench: {figure}", flush=True)
    pair = alternate(rounds, lambda: sides.scan("qt", LOG_LINES), lambda: sides.scan("qt"),
                     lambda rate: 1e6 / rate)
    return (figure, f"{pair.ours:.1f}", f"{pair.peer:.1f}", f"{pair.ratio:.2f}", "<= 1.10", pair.ratio <= 1.1)


def qt_against_headless(sides, rounds):
    figure = "probe rate, Qt offscreen vs headless (probes/s)"
    if "qt" not in sides.programs:
        return (figure, "not built", "", "", ">= 0.95", "not built")
    print(f"bench: {figure}", flush=True)
    pair = alternate(rounds, lambda: sides.scan("qt"), lambda: sides.scan("headless"))
    return (figure, f"{pair.ours:.0f}", f"{pair.peer:.0f}", f"{pair.ratio:.2f}", ">= 0.95", pair.ratio >= 0.95)


# Every figure, by the name --only takes, in the order of the table.
FIGURES = {
    "probe-headless": lambda sides, rounds: probe_rate(sides, rounds, "headless", "headless"),
    "probe-qt": lambda sides, rounds: probe_rate(sides, rounds, "qt", "Qt offscreen"),
    "probe-qt-vs-headless": qt_against_headless,
    "log-growth": log_growth,
    **repair_figures.FIGURES,
    **cli_figures.FIGURES,
    **tls_figures.FIGURES,
    **mend_figures.FIGURES,
    **update_figures.FIGURES,
    **folder_figures.FIGURES,
    **publish_figures.FIGURES,
    **mirror_figures.FIGURES,
}


def draw_chart(run_dir):
    """The chart of the run's side-by-side jobs, beside the results (chart.py, under Debian's Python,
    whose matplotlib it uses); its path, or None when no job wrote a record."""
    if not side_by_side.read(run_dir):
        return None
    out = os.path.join(run_dir, "side-by-side.png")
    done = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "chart.py"), run_dir, out],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"the chart could not be drawn:\n{done.stdout}{done.stderr}")
    print(f"bench: chart of the side-by-side jobs in {out}", flush=True)
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("run_dir")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--only", choices=FIGURES, action="append",
                        help="run this figure alone (may be given more than once)")
    args = parser.parse_args()
    run_dir = os.path.abspath(args.run_dir)
    os.makedirs(run_dir, exist_ok=True)
    side_by_side.start(run_dir)
    print("bench: generating files", flush=True)
    files = make_files(run_dir)
    with Nginx(run_dir) as nginx:
        sides = Sides(args.build_dir, run_dir, nginx, files)
        rows = []
        for name, measure in FIGURES.items():
            if not args.only or name in args.only:
                # A figure gives one row, or a list of them (one per target it measures).
                row = measure(sides, args.rounds)
                rows.extend(row if isinstance(row, list) else [row])

    header = ("figure", "Tessaly", "peer", "ratio", "target", "held")
    cells = [header] + [tuple(c if isinstance(c, str) else ("yes" if c else "NO") for c in row) for row in rows]
    table = side_by_side.markdown_table(cells)
    cores = subprocess.run(["nproc"], capture_output=True, text=True).stdout.strip()
    extra = "".join(f"\n{title}:\n\n{text}\n" for title, text in sides.extra_tables)
    print(f"\nnproc {cores}, {args.rounds} rounds per pair\n{table}\n{extra}")
    chart = draw_chart(run_dir)
    with open(os.path.join(run_dir, "results.md"), "w") as f:
        f.write(f"nproc {cores}, {args.rounds} rounds per pair\n\n{table}\n{extra}")
        if chart:
            f.write(f"\n![The side-by-side jobs]({os.path.basename(chart)})\n")
    # A row whose held cell is "n/a" is shown beside the others, not judged.
    held = all(row[5] is True or row[5] == "n/a" for row in rows)
    return 0 if held else 1


if __name__ == "__main__":
    sys.exit(main())
