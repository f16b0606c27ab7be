"""The TLS figures: tessaly-cli's sampled check over HTTPS against the same check over plain HTTP
(over a far link, and on loopback), and against curl fetching the same ranges over one kept TLS
connection.

Each figure is a function (sides, rounds) -> table row, registered in FIGURES; bench.py runs them
with its own. Both sides talk to the bench's nginx, which serves the same files on a plain port and
on a TLS port (sides.nginx.port, sides.nginx.tls_port) with a certificate of a CA made for the run.
"""
import os
import re
import subprocess
import sys
import time

import cli_figures

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "fixtures"))
import tls_files  # noqa: E402  (the tests' certificates, made the same way)

# The sampled check over a far link: the far check's 1 GiB file, 1024 probes of 4 KiB one MiB
# apart (and the tail probe), 25 ms each way, over FAR_JOBS kept connections; the same command over
# http:// and https://.
FAR_JOBS = cli_figures.FAR_JOBS
# On loopback: probes of 4 KiB every 16 KiB of the same file, over LOOPBACK_JOBS connections.
STEP = 16 * 1024
LENGTH = 4096
LOOPBACK_JOBS = 8
# Against curl: one connection each, one probe every 256 KiB (4097 ranges with the tail probe).
CURL_STEP = 256 * 1024


def make_certificates(run_dir):
    return tls_files.make(os.path.join(run_dir, "tls"))


def ca_file(sides):
    return os.path.join(sides.nginx.tls_dir, "ca.pem")


def tls_url(sides, name):
    return f"https://localhost:{sides.nginx.tls_port}/files/{name}"


def check(sides, url, local, extra):
    """Wall seconds and probes of one tessaly-cli check of url."""
    command = [cli_figures.cli_path(sides), "check", url, local, "--quiet", "--cacert", ca_file(sides)] + extra
    started = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True, timeout=900)
    seconds = time.perf_counter() - started
    if done.returncode != 0:
        raise SystemExit(f"{' '.join(command)} exited {done.returncode}:\n{done.stderr}")
    probes = int(re.search(r"^probes: (\d+)", done.stderr, re.MULTILINE).group(1))
    return seconds, probes


def far_https_vs_http(sides, rounds):
    from bench import alternate
    figure = (f"sampled check, 1 GiB, 1024 probes of 4 KiB, 50 ms round trip, --jobs {FAR_JOBS} keep-alive: "
              "HTTPS vs HTTP (s; ratio: speed)")
    print(f"bench: {figure}", flush=True)
    files = cli_figures.prepare(sides)
    probes = cli_figures.FAR_SIZE // cli_figures.FAR_STEP + 1
    extra = ["--step", str(cli_figures.FAR_STEP), "--length", str(LENGTH), "--jobs", str(FAR_JOBS)]
    with cli_figures.DelayProxy(sides) as plain:
        secure = cli_figures.DelayProxy(sides)
        secure.port_file += ".tls"
        secure.target = sides.nginx.tls_port
        with secure:
            def timed(scheme, proxy):
                url = f"{scheme}://localhost/files/big.bin"
                seconds, made = check(sides, url, files["big"], extra + ["--connect-to", f"127.0.0.1:{proxy.port}"])
                if made != probes:
                    raise SystemExit(f"the check over {scheme} made {made} probes, not {probes}")
                return seconds

            pair = alternate(min(rounds, 3), lambda: timed("https", secure), lambda: timed("http", plain))
    speed = 1 / pair.ratio
    return (figure, f"{pair.ours:.2f}", f"{pair.peer:.2f}", f"{speed:.2f}", ">= 0.80", speed >= 0.8)


def loopback_https_vs_http(sides, rounds):
    from bench import alternate
    figure = (f"check probe rate on loopback, 4 KiB every 16 KiB of 1 GiB, --jobs {LOOPBACK_JOBS}: HTTPS vs HTTP "
              "(probes/s; one nginx worker, whose own TLS work bounds it)")
    print(f"bench: {figure}", flush=True)
    files = cli_figures.prepare(sides)
    extra = ["--step", str(STEP), "--length", str(LENGTH), "--jobs", str(LOOPBACK_JOBS)]

    def rate(url):
        seconds, probes = check(sides, url, files["big"], extra)
        return probes / seconds

    pair = alternate(rounds, lambda: rate(tls_url(sides, "big.bin")), lambda: rate(sides.nginx.url("big.bin")))
    return (figure, f"{pair.ours:.0f}", f"{pair.peer:.0f}", f"{pair.ratio:.2f}", "(shown)", "n/a")


def curl_config(sides, path, ranges):
    """curl's options for the same ranges, one transfer after another (--next), each range to
    /dev/null; curl keeps the one TLS connection for all of them."""
    url = tls_url(sides, "big.bin")
    # --next starts every option afresh; the CA comes from CURL_CA_BUNDLE, which every transfer
    # takes (a cacert line per transfer makes curl slower with every transfer it adds).
    with open(path, "w") as f:
        for i, (first, last) in enumerate(ranges):
            if i > 0:
                f.write("next\n")
            f.write(f'url = "{url}"\nrange = {first}-{last}\noutput = "/dev/null"\nsilent\nfail\n')


def https_vs_curl(sides, rounds):
    from bench import alternate
    size = cli_figures.FAR_SIZE
    offsets = list(range(0, size - LENGTH + 1, CURL_STEP))
    if offsets[-1] + LENGTH < size:
        offsets.append(size - LENGTH)
    figure = (f"check over HTTPS, {len(offsets)} probes of 4 KiB, one connection (probes/s) vs curl, the same "
              "ranges over one kept TLS connection")
    print(f"bench: {figure}", flush=True)
    files = cli_figures.prepare(sides)
    config = os.path.join(sides.run_dir, "curl-ranges.conf")
    curl_config(sides, config, [(o, o + LENGTH - 1) for o in offsets])

    def ours():
        seconds, probes = check(sides, tls_url(sides, "big.bin"), files["big"],
                                ["--step", str(CURL_STEP), "--length", str(LENGTH), "--jobs", "1"])
        if probes != len(offsets):
            raise SystemExit(f"the check made {probes} probes, not {len(offsets)}")
        return probes / seconds

    def curl():
        started = time.perf_counter()
        done = subprocess.run(["curl", "-w", "%{num_connects}\\n", "-K", config], capture_output=True, text=True,
                              timeout=900, env=dict(os.environ, CURL_CA_BUNDLE=ca_file(sides)))
        seconds = time.perf_counter() - started
        if done.returncode != 0:
            raise SystemExit(f"curl -K {config} exited {done.returncode}:\n{done.stderr}")
        if done.stdout.split().count("1") != 1:
            raise SystemExit("curl did not keep one connection for every range")
        return len(offsets) / seconds

    pair = alternate(rounds, ours, curl)
    return (figure, f"{pair.ours:.0f}", f"{pair.peer:.0f}", f"{pair.ratio:.2f}", ">= 1.00", pair.ratio >= 1.0)


FIGURES = {
    "tls-far-vs-http": far_https_vs_http,
    "tls-loopback-vs-http": loopback_https_vs_http,
    "tls-vs-curl": https_vs_curl,
}
