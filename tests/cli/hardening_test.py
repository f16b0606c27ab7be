#!/usr/bin/env python3
"""Hostile servers and a hostile machine against tessaly-cli as a process (tessaly-cli.exe under
Wine): a table of the faults it once fell for, each with what it must do instead, against the fault
server's scenarios and the other peers; then the faults of the machine, as real processes.

  hardening_test.py PEERS_ENV SCRATCH_DIR [--windows] PROGRAM [ARGUMENT...] [-- UNITTEST_ARGUMENT...]

The arguments are those of cli_test.py, whose helpers this suite uses.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_test as cli  # noqa: E402
from cli_test import K, M, url, local_file, host_path, read_bytes  # noqa: E402


def copy(name):
    return local_file(name)


# name: (local file, arguments, exit status, patterns each of which some stderr line must match,
#        patterns no stderr line may match). In arguments, {local} is the local file.
def cases():
    return {
    }


class Hardening(unittest.TestCase):
    maxDiff = None

    def run_case(self, name):
        make_local, arguments, status, must, must_not = cases()[name]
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


Setup = cli.Setup


def add_table():
    for name in cases():
        setattr(Hardening, "test_case " + name, lambda self, name=name: self.run_case(name))


def main():
    arguments = sys.argv[1:]
    if len(arguments) < 3:
        raise SystemExit(__doc__)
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
    add_table()
    unittest.main(argv=[sys.argv[0], "-v"] + unittest_arguments)


if __name__ == "__main__":
    main()
