#!/usr/bin/env python3
"""The command line as a user runs it: tessaly-cli (or tessaly-cli.exe under Wine) as a process,
against nginx, Python's http.server and the fault server, from one table of cases: the arguments,
the lines on the standard output, the lines on the standard error that matter, the exit status.

  cli_test.py PEERS_ENV SCRATCH_DIR [--windows] PROGRAM [ARGUMENT...] [-- UNITTEST_ARGUMENT...]

PROGRAM and its ARGUMENTs start the program (under Wine: the wine-run script, then the .exe).
--windows: the program sees this machine's files through Wine's Z: drive. After --, arguments for
unittest (-k PATTERN to run some of the cases).
"""
import json
import os
import pty
import re
import shutil
import socket
import subprocess
import sys
import termios
import time
import tty
import unittest

K, M, G = 1 << 10, 1 << 20, 1 << 30
GIVE_UP = 180  # seconds: a program that has not ended by then hangs


class Setup:
    peers = {}
    scratch = ""
    windows = False
    program = []


def peer(name):
    return Setup.peers[name]


def url(server, path):
    return f"http://127.0.0.1:{peer(server + '_PORT')}{path}"


def tls_url(path, host="localhost", port=None):
    """An https address on nginx's TLS port; the certificate it shows is picked by the host's name."""
    return f"https://{host}:{port or peer('TLS_PORT')}{path}"


def tls_at(name, path="/files/sample.bin"):
    """An https address for a name that does not resolve, and the arguments that connect it to
    nginx's TLS port."""
    return [f"https://{name}{path}", "--connect-to", f"127.0.0.1:{peer('TLS_PORT')}"]


def tls_file(name):
    return host_path(os.path.join(peer("TLS_DIR"), name))


def host_path(path):
    return "Z:" + path.replace("/", "\\") if Setup.windows else path


def system_words(linux, windows, wine):
    """A pattern for what this system's own tools say for a failure: the command line speaks as they
    do (FormatMessage's sentence on Windows, which Wine's message table words its own way)."""
    return f"(?:{windows}|{wine})" if Setup.windows else linux


NO_SUCH_FILE = ("no such file or directory", r"The system cannot find the file specified\.", r"File not found\.")


def sample():
    if not hasattr(sample, "data"):
        with open(os.path.join(peer("SERVED_DIR"), "files", "sample.bin"), "rb") as f:
            sample.data = f.read()
    return sample.data


SIZE = 4 * M
DEFAULT_PROBES = [0, 1 * M, 2 * M, 3 * M, SIZE - 4 * K]  # every 1M, and the tail probe at the end


def probe_lines(offsets, bad=()):
    return [f"{o} {'error' if o in bad else 'ok'}" for o in offsets]


def stretch(offsets, length, bad, size):
    """The damaged stretches the summary names: each run of differing probes, widened to the good
    probes beside it (from the end of the one before to the start of the one after), within the
    file."""
    lines, i = [], 0
    while i < len(offsets):
        if offsets[i] not in bad:
            i += 1
            continue
        j = i
        while j + 1 < len(offsets) and offsets[j + 1] in bad:
            j += 1
        first = offsets[i - 1] + length if i > 0 else 0
        last = offsets[j + 1] - 1 if j + 1 < len(offsets) else size - 1
        lines.append(f"damaged: {first}-{last}")
        i = j + 1
    return lines


def probes(start, step, length, size):
    offsets = list(range(start, size - length + 1, step))
    if not offsets or offsets[-1] + length < size:
        offsets.append(size - length)
    return offsets


def local_file(name, damage=(), size=None, content=None):
    """A local copy of sample.bin in the case's own folder, with the bytes at damage inverted."""
    folder = os.path.join(Setup.scratch, "files")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    data = bytearray(sample() if content is None else content)
    if size is not None:
        data = data[:size]
    for offset in damage:
        data[offset] ^= 0xFF
    with open(path, "wb") as f:
        f.write(data)
    return path


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def sparse_file(path, size):
    """Zeros that take no room on the disk."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)
    return path


def wait_for(condition, seconds=GIVE_UP):
    """Polls condition until it holds; False when it never did."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.0005)
    return True


def run(arguments, stderr_terminal_width=None, environment=None):
    """Runs the program; returns (status, stdout, stderr) as text. With stderr_terminal_width the
    standard error is a terminal of that width (raw: line feeds are not turned into CR LF). With
    environment, its variables are set (None: removed) in the program's environment."""
    env = dict(os.environ, LC_ALL="C.UTF-8")  # Wine takes the arguments' encoding from the locale
    for name, value in (environment or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    if stderr_terminal_width is None:
        done = subprocess.run(Setup.program + arguments, capture_output=True, timeout=GIVE_UP, env=env,
                              stdin=subprocess.DEVNULL)
        return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")
    master, slave = pty.openpty()
    tty.setraw(slave)
    termios.tcsetwinsize(slave, (24, stderr_terminal_width))
    proc = subprocess.Popen(Setup.program + arguments, stdout=subprocess.PIPE, stderr=slave, env=env,
                            stdin=subprocess.DEVNULL)
    os.close(slave)
    err = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal's other side has closed
            break
        if not chunk:
            break
        err += chunk
    os.close(master)
    out = proc.stdout.read()
    proc.stdout.close()
    proc.wait(timeout=GIVE_UP)
    return proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


# name: (local file, arguments, exit status, stdout lines or None when not compared,
#        patterns each of which some stderr line must match). In arguments, {local} is the local
# file. The local file is made by a function of the case's name.
def damaged(*offsets):
    return lambda name: local_file(name, damage=offsets)


def copy(name):
    return local_file(name)


OFFSETS_64K = probes(0, 64 * K, 4 * K, SIZE)
BAD_64K = {10 * 64 * K, 40 * 64 * K}


def cases():
    return {
        "agrees": (copy, ["check", url("NGINX", "/files/sample.bin"), "{local}"], 0, probe_lines(DEFAULT_PROBES),
                   [r"^probes: 5, all agree$", r"^compared: 20480 bytes \(about 20 KiB\)$", r"^fetched: \d+ bytes"]),
        "one damaged probe": (damaged(2 * M + 100), ["check", url("NGINX", "/files/sample.bin"), "{local}"], 1,
                              probe_lines(DEFAULT_PROBES, bad={2 * M}),
                              [r"^probes: 5, 1 differs$", r"^damaged: 1052672-3145727 \(about 2 MiB\)$"]),
        "the tail probe": (damaged(SIZE - 1), ["check", url("NGINX", "/files/sample.bin"), "{local}"], 1,
                           probe_lines(DEFAULT_PROBES, bad={SIZE - 4 * K}), [r"^damaged: 3149824-4194303 "]),
        "offset order with 8 jobs": (
            damaged(10 * 64 * K + 5, 40 * 64 * K + 4000),
            ["check", url("FAULT", "/jitter/files/sample.bin"), "{local}", "--step", "64K", "--jobs", "8"], 1,
            probe_lines(OFFSETS_64K, bad=BAD_64K),
            ["^" + re.escape(line) + " " for line in stretch(OFFSETS_64K, 4 * K, BAD_64K, SIZE)]),
        # 65 probes over 4 connections: five to a request, each part compared on its own.
        "several probes to a request": (
            damaged(10 * 64 * K + 5, 40 * 64 * K + 4000),
            ["check", url("NGINX", "/files/sample.bin"), "{local}", "--step", "64K"], 1,
            probe_lines(OFFSETS_64K, bad=BAD_64K), [r"^probes: 65, 2 differ$"]),
        "a server that answers only the first of several ranges": (
            copy, ["check", url("FAULT", "/parts/first-only/files/sample.bin"), "{local}", "--step", "64K"], 0,
            probe_lines(OFFSETS_64K),
            [r"^the server does not answer a request for several ranges with them: one range a request$",
             r"^probes: 65, all agree$"]),
        "every byte": (copy, ["check", url("NGINX", "/files/sample.bin"), "{local}", "--whole", "--length", "64K"], 0,
                       probe_lines(range(0, SIZE, 64 * K)), [r"^probes: 64, all agree$", r"^compared: 4194304 bytes"]),
        "from, to, step, length": (
            damaged(300 * K), ["check", url("NGINX", "/files/sample.bin"), "{local}", "--from", "100K", "--to", "1M",
                               "--step", "100K", "--length", "1K"], 1,
            probe_lines([100 * K * n for n in range(1, 11)] + [M - K], bad={300 * K}),
            [r"^damaged: 205824-409599 "]),
        "one connection per request": (copy, ["check", url("NGINX", "/files/sample.bin"), "{local}", "--jobs", "1",
                                              "--no-keep-alive"], 0, probe_lines(DEFAULT_PROBES), []),
        "a server that closes after each answer": (copy, ["check", url("FAULT", "/ok/files/sample.bin"), "{local}"], 0,
                                                   probe_lines(DEFAULT_PROBES), []),
        "a redirect to another port": (
            copy, ["check", url("FAULT", "/redirect-to?" + url("NGINX", "/files/sample.bin")), "{local}"], 0,
            probe_lines(DEFAULT_PROBES), [r"^redirected to " + re.escape(url("NGINX", "/files/sample.bin")) + "$"]),
        "kept connections the server closes": (copy, ["check", url("FAULT", "/keep-alive/2/files/sample.bin"),
                                                      "{local}", "--jobs", "2"], 0, probe_lines(DEFAULT_PROBES), []),
        # Four connections asked for, two served: the others' probes go to those two, and that is said.
        "a server that serves only two connections": (
            copy, ["check", url("FAULT", "/two-connections/files/sample.bin"), "{local}", "--step", "64K"], 0,
            probe_lines(list(range(0, SIZE - 4 * K, 64 * K)) + [SIZE - 4 * K]),
            [r"^the server did not serve connection \d of 4 \(.*\): going on with the connections it serves$"]),
        # Three probes over one connection, one a request: the second probe's answer comes from another copy.
        "the server's copy changes": (copy, ["check", url("FAULT", f"/etag/cli-{os.getpid()}/2/files/sample.bin"),
                                             "{local}", "--jobs", "1", "--step", "2M"], 2, probe_lines([0]),
                                      [r"^tessaly-cli: the server's copy changed during the check"]),
        "a server that goes silent": (copy, ["check", url("FAULT", "/slow/5000/files/sample.bin"), "{local}",
                                             "--timeout", "1"], 2, [], [r"^tessaly-cli: .*1 second"]),
        "common options before the command, short ones among them": (
            copy, ["-q", "-j", "1", "--no-keep-alive", "check", url("NGINX", "/files/sample.bin"), "{local}"], 0,
            probe_lines(DEFAULT_PROBES), []),
        "of an option given before and after the command, the later counts": (
            copy, ["--connect-to", f"127.0.0.1:{peer('CLOSED_PORT')}", "check", "http://tessaly.invalid/files/sample.bin",
                   "{local}", "--connect-to", f"127.0.0.1:{peer('NGINX_PORT')}"], 0, probe_lines(DEFAULT_PROBES), []),
        "of an option given twice after the command, the later counts": (
            copy, ["check", "http://tessaly.invalid/files/sample.bin", "{local}", "--connect-to",
                   f"127.0.0.1:{peer('CLOSED_PORT')}", "--connect-to", f"127.0.0.1:{peer('NGINX_PORT')}"], 0,
            probe_lines(DEFAULT_PROBES), []),
        # On Windows too a word that starts with / is a path (Wine's current drive is its Z:).
        "a local file named by a path that starts with /": (
            copy, ["check", url("NGINX", "/files/sample.bin"), "{posix_local}"], 0, probe_lines(DEFAULT_PROBES), []),
        "connect elsewhere, the name in the Host line": (
            copy, ["check", "http://tessaly.invalid/files/sample.bin", "{local}", "--connect-to",
                   f"127.0.0.1:{peer('NGINX_PORT')}"], 0, probe_lines(DEFAULT_PROBES), []),
        "a non-ASCII file name": (lambda name: local_file("prüfung ✓ ü.bin"),
                                  ["check", url("NGINX", "/files/sample.bin"), "{local}"], 0,
                                  probe_lines(DEFAULT_PROBES), []),
        "a shorter local file": (lambda name: local_file(name, size=SIZE - 1000),
                                 ["check", url("NGINX", "/files/sample.bin"), "{local}"], 1, None,
                                 [r"^the server's copy holds 4194304 bytes, the local file 4193304$"]),
        # Server text and file names reach the terminal with every control byte escaped.
        "a status line with a terminal's escapes": (
            copy, ["check", url("FAULT", "/status-escapes/files/sample.bin"), "{local}"], 2, [],
            [r'^tessaly-cli: the server answered "HTTP/1\.1 599 \\x1b\[2J\\x1b\]0;PWNED\\x07\\x00\\xff\\x0dEnd" to a '
             r"request for bytes 0-0$"]),
        "a Location with a terminal's escapes": (
            copy, ["check", url("FAULT", "/location-escapes/files/sample.bin"), "{local}"], 2, [],
            [r'^tessaly-cli: the server redirected .* to an address that cannot be used: "/\\x1b\]0;PWNED\\x07/x" is '
             r"not a web address"]),
        "a local file whose name holds a terminal's escapes": (
            lambda name: os.path.join(Setup.scratch, "files", "\x1b[31mred\nx\x07.bin"),
            ["check", url("NGINX", "/files/sample.bin"), "{local}"], 2, [],
            [r"^tessaly-cli: cannot open the local file .*\\x1b\[31mred\\x0ax\\x07\.bin: .+$"]),
        "a repair of a shorter local file": (
            lambda name: local_file(name, size=SIZE - 1000, damage=[5]),
            ["repair", url("NGINX", "/files/sample.bin"), "{local}", "--start", "0", "--length", "4K"], 1,
            ["0-4095: 1 byte differed"], [r"^the server's copy holds 4194304 bytes, the local file 4193304$"]),
        "a server without ranges": (copy, ["check", url("HTTP", "/files/sample.bin"), "{local}"], 2, [],
                                    [r"does not serve byte ranges"]),
        "a refused connection": (
            copy, ["check", url("CLOSED", "/files/sample.bin"), "{local}"], 2, [],
            [r"^tessaly-cli: cannot connect to 127\.0\.0\.1:\d+: " + system_words(
                "connection refused", r"No connection could be made because the target machine actively refused "
                r"it\.", r"Connection refused\.") + "$"]),
        "no local file": (lambda name: os.path.join(Setup.scratch, "files", "missing.bin"),
                          ["check", url("NGINX", "/files/sample.bin"), "{local}"], 2, [],
                          [r"^tessaly-cli: cannot open the local file .*missing\.bin: " +
                           system_words(*NO_SUCH_FILE) + "$"]),
        "repair of a server without ranges": (damaged(5), ["repair", url("HTTP", "/files/sample.bin"), "{local}",
                                                           "--start", "0", "--length", "4K"], 2, [],
                                              [r"does not serve byte ranges"]),
        # Over TLS: the test CA is trusted by the platform's own store (SSL_CERT_FILE on Linux, the
        # Wine prefix's root store for tessaly-cli.exe), or by --cacert.
        "agrees over TLS": (copy, ["check", tls_url("/files/sample.bin"), "{local}"], 0, probe_lines(DEFAULT_PROBES),
                            [r"^probes: 5, all agree$"]),
        "one damaged probe over TLS at an address": (
            damaged(2 * M + 100), ["check", tls_url("/files/sample.bin", "127.0.0.1"), "{local}"], 1,
            probe_lines(DEFAULT_PROBES, bad={2 * M}), [r"^damaged: 1052672-3145727 \(about 2 MiB\)$"]),
        "offset order with 8 jobs over TLS": (
            damaged(10 * 64 * K + 5, 40 * 64 * K + 4000),
            ["check", tls_url("/files/sample.bin"), "{local}", "--step", "64K", "--jobs", "8"], 1,
            probe_lines(OFFSETS_64K, bad=BAD_64K),
            ["^" + re.escape(line) + " " for line in stretch(OFFSETS_64K, 4 * K, BAD_64K, SIZE)]),
        "a redirect from http to https": (
            copy, ["check", url("FAULT", "/redirect-to?" + tls_url("/files/sample.bin")), "{local}"], 0,
            probe_lines(DEFAULT_PROBES), [r"^redirected to " + re.escape(tls_url("/files/sample.bin")) + "$"]),
        "kept TLS connections the server closes": (
            copy, ["check", tls_url("/keep-2/sample.bin"), "{local}", "--jobs", "2"], 0, probe_lines(DEFAULT_PROBES),
            []),
        "--cacert trusts its certificates": (
            copy, ["check", *tls_at("tessaly.test"), "{local}", "--cacert", tls_file("ca.pem")], 0,
            probe_lines(DEFAULT_PROBES), []),
        "--cacert trusts only its certificates": (
            copy, ["check", tls_url("/files/sample.bin"), "{local}", "--cacert", tls_file("rogue.pem")], 2, [],
            [r'^tessaly-cli: cannot connect to localhost:\d+: the certificate of localhost is not trusted: it was '
             r'issued by "Tessaly Test CA", which is not a trusted authority$']),
        "--cacert of a file without certificates": (
            copy, ["check", tls_url("/files/sample.bin"), "{local}", "--cacert", tls_file("server.key")], 2, [],
            [r"the trusted certificates in .*server.key cannot be used"]),
        "--cacert of a missing file": (
            copy, ["check", tls_url("/files/sample.bin"), "{local}", "--cacert", tls_file("missing.pem")], 2, [],
            [r"^tessaly-cli: cannot read the certificates' file .*missing.pem: " + system_words(*NO_SUCH_FILE) + "$"]),
        "--insecure takes an untrusted certificate and says so": (
            copy, ["check", *tls_at("untrusted.test"), "{local}", "--insecure"], 0, probe_lines(DEFAULT_PROBES),
            [r"^tessaly-cli: warning: --insecure: the certificates of https servers are not checked$"]),
        "-k before the command is --insecure": (
            copy, ["-k", "check", *tls_at("untrusted.test"), "{local}"], 0, probe_lines(DEFAULT_PROBES),
            [r"^tessaly-cli: warning: --insecure: the certificates of https servers are not checked$"]),
        "an expired certificate": (
            copy, ["check", *tls_at("expired.test"), "{local}"], 2, [],
            [r"^tessaly-cli: cannot connect to 127.0.0.1:\d+: the certificate of expired.test has expired: it was "
             r"valid until 2020-02-01 00:00 UTC$", r"^(OpenSSL|SChannel): ."]),
        "a certificate for another name": (
            copy, ["check", *tls_at("wrong.test"), "{local}"], 2, [],
            [r"^tessaly-cli: cannot connect to 127.0.0.1:\d+: the certificate the server sent is for another name "
             r"than wrong.test: it holds other.test, another.test$", r"^(OpenSSL|SChannel): ."]),
        "an untrusted certificate": (
            copy, ["check", *tls_at("untrusted.test"), "{local}"], 2, [],
            [r'^tessaly-cli: cannot connect to 127.0.0.1:\d+: the certificate of untrusted.test is not trusted: it '
             r'was issued by "Tessaly Rogue CA", which is not a trusted authority$', r"^(OpenSSL|SChannel): ."]),
        "a repair from a server whose certificate has expired": (
            damaged(5), ["repair", *tls_at("expired.test"), "{local}", "--start", "0", "--length", "4K"], 2, [],
            [r"the certificate of expired.test has expired"]),
        "plain HTTP on a TLS address": (
            copy, ["check", tls_url("/files/sample.bin", port=peer("NGINX_PORT")), "{local}"], 2, [],
            [r"^tessaly-cli: cannot connect to localhost:\d+: localhost answered in plain HTTP, not TLS"]),
        "a server that closes in the handshake": (
            copy, ["check", "https://close.test/x", "{local}", "--connect-to", f"127.0.0.1:{peer('FAULT_PORT')}"], 2,
            [], [r"^tessaly-cli: cannot connect to 127.0.0.1:\d+: close.test closed the connection during the TLS "
                 r"handshake$"]),
        "a server silent in the handshake": (
            copy, ["check", "https://silent.test/x", "{local}", "--connect-to", f"127.0.0.1:{peer('FAULT_PORT')}",
                   "--timeout", "1"], 2, [],
            [r"^tessaly-cli: 127.0.0.1:\d+ sent nothing for 1 second during the TLS handshake$"]),
    }


# Cases whose behaviour the program does not have yet, with what they wait for.
WAITING = {}


class CommandLine(unittest.TestCase):
    maxDiff = None

    def run_case(self, name):
        if name in WAITING:
            self.skipTest(WAITING[name])
        make_local, arguments, status, out_lines, err_patterns = cases()[name]
        local = make_local(re.sub(r"[ ,/]", "-", name) + ".bin")
        before = read_bytes(local) if os.path.exists(local) else None
        arguments = [a.replace("{local}", host_path(local)).replace("{posix_local}", local) for a in arguments]
        code, out, err = run(arguments)
        where = f"\nstdout:\n{out[:3000]}\nstderr:\n{err}"
        self.assertEqual(code, status, where)
        if out_lines is not None:
            self.assertEqual(out.splitlines(), out_lines, where)
        for pattern in err_patterns:
            self.assertTrue(any(re.search(pattern, line) for line in err.splitlines()), f"no line {pattern}{where}")
        self.assertNotIn("\r", err, "a progress line on a standard error that is not a terminal")
        self.assertFalse(re.search("[\x00-\x09\x0b-\x1f\x7f-\x9f\ufffd]", err), "a byte that steers the terminal")
        if "shorter" in name:
            self.assertRegex(err.splitlines()[0], err_patterns[0], "the size difference comes first")
            self.assertEqual(sum(1 for line in err.splitlines() if re.search(err_patterns[0], line)), 1,
                             "the size difference is said once")
        if status == 2 and before is not None:
            self.assertEqual(read_bytes(local), before, "a failed job changed the local file")

    def test_json_lines(self):
        local = local_file("json.bin", damage=[2 * M + 7])
        code, out, err = run(["check", url("NGINX", "/files/sample.bin"), host_path(local), "--json"])
        self.assertEqual(code, 1, err)
        objects = [json.loads(line) for line in out.splitlines()]
        self.assertEqual(objects[:-1], [{"offset": o, "length": 4096, "ok": o != 2 * M} for o in DEFAULT_PROBES])
        summary = objects[-1]["summary"]
        self.assertEqual(summary["damaged"], [{"first": 1052672, "last": 3145727}])
        self.assertEqual((summary["probes"], summary["differing"], summary["bytes_compared"]), (5, 1, 20480))
        self.assertEqual((summary["server_size"], summary["local_size"], summary["agrees"]), (SIZE, SIZE, False))
        self.assertEqual(summary["file"], host_path(local))
        self.assertEqual(summary["url"], url("NGINX", "/files/sample.bin"))
        self.assertNotIn("probes:", err, "the text summary stays out of the JSON run")

    def test_json_file_name_escaped(self):
        local = local_file("quote ü ✓.bin" if Setup.windows else 'quote " back \\ ü ✓ \x1b[2J \x7f \u009b.bin')
        code, out, err = run(["check", url("NGINX", "/files/sample.bin"), host_path(local), "--json"])
        self.assertEqual(code, 0, err)
        self.assertEqual(json.loads(out.splitlines()[-1])["summary"]["file"], host_path(local))
        self.assertFalse(re.search("[\x00-\x1f\x7f-\x9f]", out.replace("\n", "")), "a byte that steers the terminal")

    def test_repair_then_check(self):
        local = local_file("repair.bin", damage=[2 * M + 100, 2 * M + 500000])
        check = ["check", url("NGINX", "/files/sample.bin"), host_path(local)]
        code, _, err = run(check)
        self.assertEqual(code, 1, err)
        first, last = map(int, re.search(r"^damaged: (\d+)-(\d+) ", err, re.M).groups())
        repair = ["repair", url("NGINX", "/files/sample.bin"), host_path(local), "--start", str(first), "--length",
                  str(last - first + 1)]
        code, out, err = run(repair)
        self.assertEqual((code, out.splitlines()), (0, [f"{first}-{last}: 2 bytes differed"]), err)
        self.assertEqual(read_bytes(local), sample())
        code, out, err = run(repair + ["--json"])
        self.assertEqual(code, 0, err)
        result = json.loads(out)["repair"]
        self.assertEqual((result["first"], result["last"], result["differing"]), (first, last, 0))
        code, out, err = run(repair)
        self.assertEqual((code, out.splitlines()), (0, [f"{first}-{last}: no byte differed"]), err)
        code, _, err = run(check)
        self.assertEqual(code, 0, err)

    def test_tls_gives_the_same_lines_counts_and_bytes_as_plain_http(self):
        damage = [100, 2 * M + 100, 2 * M + 500000]
        plain, secure = local_file("plain.bin", damage=damage), local_file("secure.bin", damage=damage)
        arguments = ["--step", "256K", "--length", "16K", "--jobs", "4"]
        over_plain = run(["check", url("NGINX", "/files/sample.bin"), host_path(plain)] + arguments)
        over_tls = run(["check", tls_url("/files/sample.bin"), host_path(secure)] + arguments)
        self.assertEqual(over_plain[0], 1, over_plain[2])
        self.assertEqual(over_tls, over_plain)
        start, length = 0, 3 * M
        repair = ["--start", str(start), "--length", str(length)]
        over_plain = run(["repair", url("NGINX", "/files/sample.bin"), host_path(plain)] + repair)
        over_tls = run(["repair", tls_url("/files/sample.bin"), host_path(secure)] + repair)
        self.assertEqual(over_plain[:2], (0, f"{start}-{start + length - 1}: 3 bytes differed\n"), over_plain[2])
        self.assertEqual(over_tls, over_plain)
        self.assertEqual(read_bytes(secure), sample())
        self.assertEqual(read_bytes(plain), sample())

    def test_one_tls_connection_serves_every_probe(self):
        """Keep-alive over TLS: one connection per job, not one handshake per probe."""
        local = local_file("kept.bin")
        for jobs in (1, 4):
            with self.subTest(jobs=jobs):
                mark = f"tls-kept-{os.getpid()}-{jobs}"
                code, out, err = run(["check", tls_url(f"/counted/sample.bin?{mark}"), host_path(local), "--step",
                                      "128K", "--jobs", str(jobs)])
                self.assertEqual(code, 0, err)
                with open(peer("COUNTED_LOG")) as f:
                    rows = [line.split() for line in f if mark in line]
                probes = len(out.splitlines())
                self.assertEqual(probes, 33)
                # The size's request, then several probes to a request: at most four per connection.
                self.assertLessEqual(len(rows) - 1, 4 * jobs, "requests for the probes")
                self.assertLessEqual(len({row[0] for row in rows}), jobs)

    def test_offsets_past_4_gib(self):
        """The fixture's sparse file past 5 GiB ends with the sample's first 4 KiB; the local copy
        is zeros throughout: the tail probe differs, the repair writes past 4 GiB, then it agrees."""
        size = int(peer("SPARSE_SIZE"))
        local = sparse_file(os.path.join(Setup.scratch, "files", "sparse.bin"), size)
        check = ["check", url("NGINX", "/files/sparse5g.bin"), host_path(local), "--from", "4G", "--step", "256M"]
        code, out, err = run(check)
        offsets = probes(4 * G, 256 * M, 4 * K, size)
        self.assertEqual((code, out.splitlines()), (1, probe_lines(offsets, bad={size - 4 * K})), err)
        self.assertEqual(offsets[-2:], [5 * G, size - 4 * K])
        first, last = 5 * G + 4 * K, size - 1
        self.assertIn(f"damaged: {first}-{last} (about 8.1 KiB)", err.splitlines())
        code, out, err = run(["repair", url("NGINX", "/files/sparse5g.bin"), host_path(local), "--start", str(first),
                              "--length", str(last - first + 1)])
        differing = sum(1 for b in sample()[:4 * K] if b != 0)
        self.assertEqual((code, out.splitlines()), (0, [f"{first}-{last}: {differing} bytes differed"]), err)
        code, _, err = run(check)
        self.assertEqual(code, 0, err)

    def test_usage_errors(self):
        """Each a one-line message in the tool's own words naming what is wrong, then a usage hint,
        exit status 2, nothing opened: no connection reaches the server, the local file is
        untouched. Common options are taken before the command as after it."""
        local = local_file("usage.bin")
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(8)
            listener.setblocking(False)
            address = f"http://127.0.0.1:{listener.getsockname()[1]}/files/sample.bin"
            f = host_path(local)
            folder = host_path(os.path.dirname(local))
            not_address = 'URL: "{}" is not a web address this program can use: '
            cases = [
                ([], "a command is needed: check, repair, mend or publish"),
                (["\x1b[2J\x07"], "'\\x1b[2J\\x07' is not a command: check, repair, mend or publish"),
                (["--jobs", "2"], "a command is needed: check, repair, mend or publish"),
                (["frob", address, f], "'frob' is not a command: check, repair, mend or publish"),
                (["-q", "frob", address, f], "'frob' is not a command: check, repair, mend or publish"),
                # A word that starts with / is a path or a word, never an option, on Windows too.
                (["/help"], "'/help' is not a command: check, repair, mend or publish"),
                (["check", "/?", f], not_address.format("/?") + "it does not start with http:// or https://"),
                (["check"], "missing URL"),
                (["check", address], "missing FILE"),
                (["check", "ftp://127.0.0.1/x", f], not_address.format("ftp://127.0.0.1/x") + "ftp is not http or https"),
                (["check", address, f, "--step", "1X"], "--step: '1X' is not a count (digits, then K, M or G if you like)"),
                (["check", address, f, "--step", "1.5M"], "--step: '1.5M' is not a count (digits, then K, M or G if you like)"),
                (["check", address, f, "--step"], "--step needs a value"),
                (["check", address, f, "-j"], "--jobs needs a value"),
                (["-j", "x", "check", address, f], "--jobs: 'x' is not a count (digits, then K, M or G if you like)"),
                (["check", address, f, "--length", "17M"], "--length: 17M is out of range: from 1 to 16M"),
                (["check", address, f, "--from", "-1"], "--from: '-1' is not a count (digits, then K, M or G if you like)"),
                (["check", address, f, "--from", "8M", "--to", "4M"], "--to: it must lie past --from"),
                (["check", address, f, "--whole", "--step", "1M"], "--whole: it sets the step itself: give --whole or --step, not both"),
                (["check", address, f, "--bogus"], "unknown option --bogus"),
                (["--bogus=3", "check", address, f], "unknown option --bogus"),
                (["check", address, "-Z"], "unknown option -Z"),
                (["check", address, f, "--json=1"], "--json takes no value"),
                (["--quiet=yes", "check", address, f], "--quiet takes no value"),
                (["check", address, f, "--jobs", "0"], "--jobs: 0 is out of range: from 1 to 64"),
                (["-j", "65", "check", address, f], "--jobs: 65 is out of range: from 1 to 64"),
                (["check", address, f, "--timeout", "soon"], "--timeout: 'soon' is not a count (digits, then K, M or G if you like)"),
                (["check", address, f, "--connect-to", "localhost"], '--connect-to: "localhost" is not HOST:PORT: it names no port'),
                (["--connect-to", "localhost:65536", "check", address, f], '--connect-to: "localhost:65536" is not HOST:PORT: its port is not between 1 and 65535'),
                (["check", address, f, "--connect-to", "a/b:80"], '--connect-to: "a/b:80" is not HOST:PORT: its host holds a character no host name has'),
                (["check", address, f, "--connect-to", ""], "--connect-to: '' is not HOST:PORT"),
                (["check", address, f, "extra"], "one argument too many: 'extra'"),
                (["check", address, f, "--", "-z"], "one argument too many: '-z'"),
                # Past the arguments, a word that names an option is an argument too many all the same.
                (["check", address, f, "--", "-x", "127.0.0.1:9"], "one argument too many: '-x'"),
                (["check", address, f, "--", "-x"], "one argument too many: '-x'"),
                (["check", "--"], "missing URL"),
                (["repair", address, f, "--start", "5"], "missing --length N"),
                (["repair", address, f, "--length", "5"], "missing --start N"),
                (["repair", address, f, "--start", "5", "--length", "0"], "--length: 0 is out of range: at least 1"),
                (["check", address, f, "--cacert", ""], "--cacert: the name of the certificates' file is empty"),
                (["check", address, f, "--cacert", f, "--insecure"], "--insecure: it takes any certificate: give --insecure or --cacert, not both"),
                (["-k", "check", address, f, "--cacert", f], "--insecure: it takes any certificate: give --insecure or --cacert, not both"),
                (["mend", address], "missing FILE"),
                # A folder given with a URL of one file: said before the server (which would redirect
                # to the folder's listing) is asked.
                (["mend", address, folder], f"{folder} is a folder: for a folder, end the URL with / (URL/ DIR)"),
                (["check", address, folder], f"{folder} is a folder: for a folder, end the URL with / (URL/ DIR)"),
                (["mend", address, f, "--sha256", "12ab"], "--sha256: '12ab' is not a SHA-256: 64 hexadecimal digits"),
                (["mend", address, f, "--sha256", "g" * 64], f"--sha256: '{'g' * 64}' is not a SHA-256: 64 hexadecimal digits"),
                (["mend", address, f, "--zsync", "ftp://127.0.0.1/x.zsync"], '--zsync: "ftp://127.0.0.1/x.zsync" is not a web address this program can use: ftp is not http or https'),
                (["mend", address, f, "--length", "0"], "--length: 0 is out of range: from 1 to 16M"),
                (["mend", address, f, "--step", "0"], "--step: 0 is out of range: at least 1"),
                (["publish"], "missing FILE"),
                (["publish", f, "--strong", "sha256"], "--strong: 'sha256' is not md4, md5 or sha224"),
                (["publish", f, "--block-size", "3000"], "--block-size: 3000 is not a power of two"),
                (["publish", f, "--block-size", "128"], "--block-size: 128 is out of range: from 256 to 16M"),
                (["publish", f, "--piece-size", "65M"], "--piece-size: 65M is out of range: from 1K to 64M"),
                (["publish", f, "--url", "ftp://m/x"], '--url: "ftp://m/x" is not a web address this program can use: ftp is not http or https'),
                (["publish", f, "--url", "http://m/x?y"], "--url: 'http://m/x?y' is a folder's address: it takes no query"),
                (["publish", "--check", f, "--strong", "sha224"], "--check: it reads what is published; --strong is for making it"),
            ]
            for arguments, message in cases:
                with self.subTest(arguments=arguments):
                    code, out, err = run(arguments)
                    lines = err.splitlines()
                    self.assertEqual(code, 2, err)
                    self.assertEqual(out, "")
                    self.assertEqual(len(lines), 2, err)
                    self.assertEqual(lines[0], "tessaly-cli: " + message)
                    self.assertTrue(lines[1].startswith("usage: tessaly-cli"), lines[1])
                    with self.assertRaises(BlockingIOError, msg="a connection was made"):
                        listener.accept()[0].close()
        self.assertEqual(read_bytes(local), sample())

    def test_version_and_help(self):
        for flag in ("--version", "-V"):
            code, out, _ = run([flag])
            self.assertEqual(code, 0)
            self.assertRegex(out, r"^tessaly-cli \d+\.\d+\.\d+\n$")
        code, short, _ = run(["-h"])
        code, out, _ = run(["--help"])
        self.assertEqual(code, 0)
        self.assertEqual(short, out)
        self.assertRegex(out, r"(?m)^  check ")
        self.assertRegex(out, r"(?m)^  repair ")
        self.assertRegex(out, r"(?m)^  mend ")
        code, out, _ = run(["check", "--help"])
        self.assertEqual(code, 0)
        for option in ("--from", "--step", "--length", "--to", "--whole", "--connect-to", "-j,--jobs", "--timeout",
                       "--no-keep-alive", "--cacert", "-k,--insecure", "--json", "-q,--quiet"):
            self.assertRegex(out, rf"(?m)^  {option}\b")
        code, out, _ = run(["mend", "--help"])
        self.assertEqual(code, 0)
        for option in ("--zsync", "--sha256", "--full", "--dry-run", "--truncate", "--require-proof", "--step",
                       "--length", "-j,--jobs"):
            self.assertRegex(out, rf"(?m)^  {option}\b")

    def test_progress_on_a_terminal(self):
        if Setup.windows:
            self.skipTest("a Windows program's terminal is a console, not a pseudo-terminal")
        local = local_file("progress.bin")
        arguments = ["check", url("NGINX", "/files/sample.bin"), host_path(local), "--whole"]
        code, out, err = run(arguments, stderr_terminal_width=60)
        self.assertEqual(code, 0, err)
        self.assertEqual(len(out.splitlines()), 1024)
        erased = err.rindex("\r")
        draws = re.findall(r"\r([^\r\n]*)", err[:erased])
        shown = [d for d in draws if d.strip()]
        self.assertTrue(shown, f"no progress line: {err!r}")
        for line in shown:
            self.assertEqual(len(line), 59, "the line is cleared to the terminal's width, its last column free")
            self.assertRegex(line, r"^probes \d+ of 1024 \(\d+%\)")
        self.assertFalse(draws[-1].strip(), "the line is erased before the summary")
        self.assertTrue(err[erased + 1:].startswith("probes: 1024, all agree\n"), err[erased:])
        code, out, err = run(arguments + ["--quiet"], stderr_terminal_width=60)
        self.assertEqual(code, 0, err)
        self.assertNotIn("\r", err)


def add_table():
    for name in cases():
        method = lambda self, name=name: self.run_case(name)
        setattr(CommandLine, "test_case " + name, method)


def run_suite(add_table=None):
    """Runs the suite started as the program (its __main__ module) with the arguments every suite in
    this folder takes, as this file's opening text says: the peers' file, the scratch folder (made
    empty), the program and unittest's own. add_table, where given, adds the table's cases."""
    arguments = sys.argv[1:]
    if len(arguments) < 3:
        raise SystemExit(sys.modules["__main__"].__doc__)
    peers_env, Setup.scratch = arguments[:2]
    rest = arguments[2:]
    if rest[0] == "--windows":
        Setup.windows = True
        rest = rest[1:]
    unittest_arguments = []
    if "--" in rest:
        unittest_arguments = rest[rest.index("--") + 1:]
        rest = rest[:rest.index("--")]
    Setup.program = rest
    Setup.peers = dict(line.strip().split("=", 1) for line in open(peers_env) if "=" in line)
    shutil.rmtree(Setup.scratch, ignore_errors=True)
    os.makedirs(Setup.scratch)
    if add_table:
        add_table()
    unittest.main(argv=[sys.argv[0], "-v"] + unittest_arguments)


if __name__ == "__main__":
    run_suite(add_table)
