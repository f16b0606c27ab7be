#!/usr/bin/env python3
"""Hostile servers and a hostile machine against tessaly-cli as a process (tessaly-cli.exe under
Wine): a table of the faults it once fell for, each with what it must do instead, against the fault
server's scenarios and the other peers; then the faults of the machine, as real processes.

  hardening_test.py PEERS_ENV SCRATCH_DIR [--windows] PROGRAM [ARGUMENT...] [-- UNITTEST_ARGUMENT...]

The arguments are those of cli_test.py, whose helpers this suite uses.
"""
import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_test as cli  # noqa: E402
from cli_test import K, M, url, local_file, host_path, read_bytes, damaged, sample, copy  # noqa: E402


def fault_tls(path):
    """An https address on the fault server, whose TLS sessions answer as its plain connections."""
    return f"https://localhost:{cli.peer('FAULT_PORT')}{path}"


REPAIR_8K = ["--start", "0", "--length", "8K"]
SAMPLE = "the server's copy"  # the local file must hold the server's bytes after the job


# name: (local file, arguments, exit status, patterns each of which some stderr line must match,
#        patterns no output line may match[, SAMPLE]). In arguments, {local} is the local file.
def cases():
    fault = lambda path: url("FAULT", path)  # noqa: E731
    rows = {
        # Bytes that came before a request was sent answer no request.
        "a forged answer behind a redirect on a kept connection": (
            damaged(5, 4000), ["repair", fault("/forged/files/sample.bin"), "{local}", *REPAIR_8K], 0, [], [],
            SAMPLE),
        "a redirect from https to http": (
            damaged(5), ["repair", fault_tls("/redirect-to?" + url("NGINX", "/files/sample.bin")), "{local}",
                         *REPAIR_8K], 2,
            [r"^tessaly-cli: the server redirected https://localhost:\d+/redirect-to\?http://.* to "
             r"http://127\.0\.0\.1:\d+/files/sample\.bin, which is not encrypted: a redirect from https to http is "
             r"not followed$"], []),
        "answers of several ranges whose parts are a byte short": (
            copy, ["check", fault("/parts/short-part/files/sample.bin"), "{local}", "--jobs", "1", "--step", "256K"], 2,
            [r"a part of the server's answer of several ranges does not end where its Content-Range says"], []),
        # The answer of several ranges is refused; the ranges asked for one at a time come right.
        "a mend of every byte from parts a byte short": (
            damaged(100, 3 * M), ["mend", fault("/parts/short-part/files/sample.bin"), "{local}", "--full"], 0, [],
            [], SAMPLE),
        "a head trickled for ever": (
            copy, ["check", fault("/trickle-head/200/files/sample.bin"), "{local}", "--timeout", "2"], 2,
            [r"^tessaly-cli: 127\.0\.0\.1:\d+ did not end its answer's head within 2 seconds$"], []),
        "interim answers without end": (
            copy, ["check", fault("/interim-forever/files/sample.bin"), "{local}", "--timeout", "2"], 2,
            [r"^tessaly-cli: 127\.0\.0\.1:\d+ sent more than 10 interim answers \(\"HTTP/1\.1 100 Continue\"\) and "
             r"no answer$"], []),
        "300 header lines before the Content-Range": (
            copy, ["check", fault("/many-headers/300/files/sample.bin"), "{local}"], 0, [r"^probes: 5, all agree$"],
            [r"names no Content-Range"]),
        "plain HTTP to a TLS port": (
            copy, ["check", f"http://127.0.0.1:{cli.peer('TLS_PORT')}/files/sample.bin", "{local}"], 2,
            [r"^tessaly-cli: 127\.0\.0\.1:\d+ speaks TLS, not plain HTTP: is its address https:// rather than "
             r"http://\?$"], [r"400 Bad Request"]),
    }
    # A password is never shown: not the address's, not a redirect's Location's, not in the JSON.
    nginx = url("NGINX", "/files/sample.bin")
    rows["a password in a redirect's Location"] = (
        copy, ["check", fault("/redirect-to?" + nginx.replace("://", "://eve:Hunter2pw@")), "{local}"], 0,
        [r"^redirected to http://eve:\*\*\*@127\.0\.0\.1:\d+/files/sample\.bin$"], [r"Hunter2pw"])
    rows["a password in an address that cannot be reached"] = (
        copy, ["check", f"http://alice:Hunter2pw@127.0.0.1:{cli.peer('CLOSED_PORT')}/x", "{local}", "--json"], 2,
        [r"cannot connect"], [r"Hunter2pw"])
    rows["a password in an address that is refused"] = (
        copy, ["check", "gopher://alice:Hunter2pw@127.0.0.1/x", "{local}"], 2,
        [r"gopher://alice:\*\*\*@127\.0\.0\.1/x"], [r"Hunter2pw"])
    rows["a password in the address, in the JSON summary"] = (
        copy, ["check", nginx.replace("://", "://alice:Hunter2pw@"), "{local}", "--json"], 0,
        [r"goes to it unencrypted"], [r"Hunter2pw"])
    # A byte past ASCII goes %XX-escaped in the request line (the server refuses it raw).
    rows["a path past ASCII"] = (
        copy, ["check", fault("/ascii-only/files/sample.bin?name=pr\u00fcfung-\u2713"), "{local}"], 0,
        [r"^probes: 5, all agree$"], [])
    # A redirect's page is skipped only while it is short; then the connection is closed.
    for kind in ("endless", "huge", "chunked"):
        rows[f"a redirect whose page is {kind}"] = (
            damaged(5), ["repair", fault(f"/redirect-body/{kind}/files/sample.bin"), "{local}", *REPAIR_8K], 0,
            [r"^fetched: \d{1,6} bytes"], [], SAMPLE)
    return rows


class Hardening(unittest.TestCase):
    maxDiff = None

    def run_case(self, name):
        make_local, arguments, status, must, must_not, *after = cases()[name]
        local = make_local(name.replace(" ", "-").replace(",", "") + ".bin")
        before = read_bytes(local)
        code, out, err = cli.run([a.replace("{local}", host_path(local)) for a in arguments])
        where = f"\nstdout:\n{out[:3000]}\nstderr:\n{err}"
        self.assertEqual(code, status, where)
        for pattern in must:
            self.assertTrue(any(re.search(pattern, line) for line in err.splitlines()), f"no line {pattern}{where}")
        for pattern in must_not:
            self.assertFalse(re.search(pattern, err + out), f"{pattern} was said{where}")
        if status == 2:
            self.assertEqual(read_bytes(local), before, "a failed job changed the local file")
        if after == [SAMPLE]:
            self.assertEqual(read_bytes(local), sample(), "the local file does not hold the server's bytes")

    def test_a_pause_longer_than_the_timeout_does_not_end_the_job(self):
        """Stopped (SIGSTOP) for longer than --timeout while it waits for an answer that comes in
        the meantime, then continued: the time it did not run is no silence of the server's."""
        local = local_file("paused.bin")
        arguments = ["check", url("FAULT", "/slow/1000/files/sample.bin"), host_path(local), "--step", "2M",
                     "--jobs", "1", "--timeout", "2"]
        proc = subprocess.Popen(cli.Setup.program + arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True)
        try:
            first = proc.stdout.readline()  # then the next probe's request waits for its answer
            os.killpg(proc.pid, signal.SIGSTOP)
            time.sleep(3)
            os.killpg(proc.pid, signal.SIGCONT)
            out, err = proc.communicate(timeout=cli.GIVE_UP)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        err = err.decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual((first + out).decode().splitlines(), ["0 ok", f"{2 * M} ok", f"{4 * M - 4 * K} ok"], err)


    def peak_memory(self, arguments):
        """Runs the program; its standard error and its peak resident memory in bytes."""
        with open(os.path.join(cli.Setup.scratch, "peak.err"), "w+b") as err_file:
            proc = subprocess.Popen(cli.Setup.program + arguments, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=err_file)
            _, _, usage = os.wait4(proc.pid, 0)
            proc.returncode = 0  # waited for above
            err_file.seek(0)
            return err_file.read().decode("utf-8", "replace"), usage.ru_maxrss * K  # kibibytes on Linux

    def test_a_control_file_that_never_ends_is_not_held(self):
        """URL.zsync declares a file of 9e18 bytes and streams 512 MiB: the control file is not read
        past what the server's copy (4 MiB) can have one of, and the program's memory stays that of
        the same mend without a control file, within far less than what came (the build's own
        memory, the sanitizers' say, is in both)."""
        local = local_file("endless-zsync.bin")
        _, baseline = self.peak_memory(["mend", url("FAULT", "/ok/files/sample.bin"), host_path(local)])
        err, peak = self.peak_memory(["mend", url("FAULT", "/endless-zsync/files/sample.bin"), host_path(local)])
        self.assertRegex(err, r"endless-zsync/files/sample\.bin\.zsync is longer than \d+ bytes")
        self.assertEqual(read_bytes(local), sample())
        if not cli.Setup.windows:  # under Wine, Wine's own memory would be measured
            self.assertLess(peak, baseline + 64 * M, f"the control file was held\n{err}")


def add_table():
    for name in cases():
        setattr(Hardening, "test_case " + name, lambda self, name=name: self.run_case(name))


if __name__ == "__main__":
    cli.run_suite(add_table)
