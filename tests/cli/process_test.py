#!/usr/bin/env python3
"""The command line's process against what its machine does to it: a local file another job or
program holds, a file renamed over or removed during the job, Ctrl-C, closed standard streams, a
pipe whose reader has gone, a full device, a file size limit. Each runs tessaly-cli (or
tessaly-cli.exe under Wine, where the case applies) as a real process.

  process_test.py PEERS_ENV SCRATCH_DIR [--windows] PROGRAM [ARGUMENT...] [-- UNITTEST_ARGUMENT...]

The arguments are those of cli_test.py, whose helpers this uses.
"""
import fcntl
import os
import re
import resource
import signal
import subprocess
import time
import unittest

import cli_test as cli
from cli_test import K, M, host_path, local_file, read_bytes, run, sample, url

ENV = dict(os.environ, LC_ALL="C.UTF-8")


def start(arguments, **kwargs):
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.Popen(cli.Setup.program + arguments, env=ENV, **kwargs)


def finish(proc):
    """Waits for the end; the output not read yet (through the pipes' own buffers, which a readline
    may have filled) and the exit status. The standard error is short enough to wait in its pipe."""
    out = proc.stdout.read() if proc.stdout else b""
    err = proc.stderr.read() if proc.stderr else b""
    proc.wait(timeout=cli.GIVE_UP)
    for stream in (proc.stdout, proc.stderr):
        if stream:
            stream.close()
    return proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def held_open(path):
    """Whether some process has path open (the program, or under Wine the server beside it)."""
    real = os.path.realpath(path)
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                if os.readlink(f"/proc/{pid}/fd/{fd}") == real:
                    return True
        except OSError:
            continue
    return False


def wait_held(test, path, proc):
    give_up = time.monotonic() + cli.GIVE_UP
    while not held_open(path):
        test.assertIsNone(proc.poll(), "the job ended before it held the file")
        test.assertLess(time.monotonic(), give_up, "the job never opened the file")
        time.sleep(0.02)


def stop(proc):
    proc.kill()
    finish(proc)


def in_use(path):
    return f"tessaly-cli: the local file {host_path(path)} is in use by another program"


class Process(unittest.TestCase):
    maxDiff = None

    def test_a_file_another_job_holds_is_refused_in_words(self):
        """A mend or a repair holds the file exclusively, a check shared, as the window holds it:
        a job that cannot have it says so at once, exit 2, the file untouched."""
        nginx = url("NGINX", "/files/sample.bin")
        second = {"check": ["check", nginx], "mend": ["mend", nginx], "repair": ["repair", nginx],
                  "dry run": ["mend", nginx, "--dry-run"]}
        after = {"check": ["--jobs", "1"], "mend": [], "repair": ["--start", "0", "--length", "4K"], "dry run": []}
        rows = [
            ("mend", {"check": 2, "mend": 2, "repair": 2, "dry run": 2}),
            ("repair", {"check": 2, "mend": 2}),
            ("check", {"check": 0, "mend": 2, "repair": 2, "dry run": 0}),
        ]
        for holder, outcomes in rows:
            local = local_file(f"held-by-{holder}.bin")
            before = read_bytes(local)
            silent = url("FAULT", "/silent/files/sample.bin")
            first = start(second[holder][:1] + [silent, host_path(local), "--timeout", "120"] + after[holder])
            try:
                wait_held(self, local, first)
                for command, status in outcomes.items():
                    with self.subTest(holder=holder, second=command):
                        code, out, err = run(second[command] + [host_path(local)] + after[command])
                        self.assertEqual(code, status, err)
                        if status == 2:
                            self.assertEqual(err.splitlines(), [in_use(local)])
                        self.assertEqual(read_bytes(local), before)
            finally:
                stop(first)

    def test_a_file_the_window_holds_is_refused_in_words(self):
        """On Linux the window holds the file with flock: shared for its repair, exclusive for its
        check."""
        if cli.Setup.windows:
            self.skipTest("flock is the Linux form of the window's hold")
        nginx = url("NGINX", "/files/sample.bin")
        for lock, command, status in [(fcntl.LOCK_SH, "check", 0), (fcntl.LOCK_SH, "mend", 2),
                                      (fcntl.LOCK_SH, "repair", 2), (fcntl.LOCK_EX, "check", 2)]:
            with self.subTest(lock=lock, command=command):
                local = local_file(f"window-{lock}-{command}.bin")
                with open(local, "rb") as held:
                    fcntl.flock(held, lock)
                    extra = ["--start", "0", "--length", "4K"] if command == "repair" else []
                    code, out, err = run([command, nginx, local] + extra)
                self.assertEqual(code, status, err)
                if status == 2:
                    self.assertEqual(err.splitlines(), [in_use(local)])

    def test_a_file_renamed_over_or_removed_during_the_job(self):
        """The job works on the file it opened; when another program puts another file at its name,
        or takes the name away, the job says so and exits 2: what it did is not in the file the
        name holds now, which is left as the other program made it."""
        damage = [100, 2 * M + 100]
        # The first answer comes a second after the job has opened the file: the rename falls in it.
        slow = url("FAULT", "/slow/1000/files/sample.bin")
        jobs = {"mend": ["mend", slow, "--full", "--jobs", "1"],
                "repair": ["repair", slow, "--start", "0", "--length", "3M"]}
        for job, arguments in jobs.items():
            for fault in ("renamed over", "removed"):
                with self.subTest(job=job, fault=fault):
                    local = local_file(f"{job}-{fault.replace(' ', '-')}.bin", damage=damage)
                    fresh = local_file(f"{job}-{fault.replace(' ', '-')}-fresh.bin", damage=[5])
                    replacement = read_bytes(fresh)
                    proc = start(arguments[:2] + [host_path(local)] + arguments[2:])
                    wait_held(self, local, proc)
                    if fault == "renamed over":
                        os.rename(fresh, local)
                    else:
                        os.remove(local)
                    code, out, err = finish(proc)
                    self.assertEqual(code, 2, err)
                    said = {"renamed over": f"another file was put at the local file's name {host_path(local)} "
                                            "during the job: what was done went into the file that was there "
                                            "before, not into this one",
                            "removed": f"the local file {host_path(local)} was removed during the job: what was "
                                       "done went into a file that no longer has that name"}[fault]
                    self.assertEqual(err.splitlines()[-1], "tessaly-cli: " + said, err)
                    if fault == "renamed over":
                        self.assertEqual(read_bytes(local), replacement)
                        self.assertNotRegex(out, r"(?m)^verified")

    def test_ctrl_c_says_what_was_done(self):
        """Ctrl-C ends the job with exit 130 and words on the standard error: that it was stopped,
        what was done, and that running it again finishes it. What the lines said is what was done."""
        # Under Wine a SIGINT reaches the program as the console's Ctrl-C.
        local = local_file("interrupted-check.bin")
        proc = start(["check", url("FAULT", "/slow/50/files/sample.bin"), host_path(local), "--step", "64K",
                      "--jobs", "1"])
        first = proc.stdout.readline().decode()
        proc.send_signal(signal.SIGINT)
        code, out, err = finish(proc)
        self.assertEqual(code, 130, err)
        self.assertTrue(first.endswith(" ok\n"), first)
        said = re.fullmatch(r"tessaly-cli: the check was stopped after (\d+) of 65 probes \(0 differing\); the local "
                            r"file was not changed, and running the check again makes it whole", err.splitlines()[-1])
        self.assertTrue(said, err)
        self.assertEqual(1 + len(out.splitlines()), int(said.group(1)), "the lines said are the probes made")

        local = local_file("interrupted-repair.bin", damage=[10])
        proc = start(["repair", url("FAULT", "/silent/files/sample.bin"), host_path(local), "--start", "0",
                      "--length", "4K"])
        wait_held(self, local, proc)
        proc.send_signal(signal.SIGINT)
        code, out, err = finish(proc)
        self.assertEqual((code, err.splitlines()[-1:]),
                         (130, ["tessaly-cli: the repair was stopped: 0 of 4096 bytes had arrived and nothing was "
                                "written; running it again finishes it"]), err)

        # A request holds at most 64 ranges and the fault server answers one a request, slowly: the
        # first 64 stretches are written long before the other 36.
        damage = [(offset, offset + 9) for offset in range(50000, 50000 + 100 * 6 * K, 6 * K)]
        data = bytearray(sample())
        for first_byte, last in damage:
            for i in range(first_byte, last + 1):
                data[i] ^= 0xFF
        local = local_file("interrupted-mend.bin", content=bytes(data))
        proc = start(["mend", url("FAULT", "/slow/60/files/sample.bin"), host_path(local), "--zsync",
                      url("NGINX", "/mend/sample/sample.bin.zsync"), "--jobs", "1"])
        first = proc.stdout.readline().decode()
        proc.send_signal(signal.SIGINT)
        code, out, err = finish(proc)
        self.assertEqual(code, 130, err)
        said = re.fullmatch(r"tessaly-cli: the mend was stopped while [a-z ]+: (\d+) stretch(es)? written so far; "
                            r"every byte of the local file is as it was or as the server has it, and running the mend "
                            r"again finishes it", err.splitlines()[-1])
        self.assertTrue(said, err)
        self.assertEqual(1 + len(out.splitlines()), int(said.group(1)))
        self.assertLess(int(said.group(1)), 100, "the mend ended before Ctrl-C")
        code, out, err = run(["mend", url("NGINX", "/files/sample.bin"), host_path(local), "--zsync",
                              url("NGINX", "/mend/sample/sample.bin.zsync")])
        self.assertEqual(code, 0, err)
        self.assertEqual(read_bytes(local), sample())

    def test_closed_standard_streams_never_become_the_local_file(self):
        """A stream closed at the start (>&-, 2>&-, <&-) is the null device to the program, so no
        file of the job takes its number and the program's words never land in the local file."""
        if cli.Setup.windows:
            self.skipTest("Windows hands out handles, not the lowest free number")
        for closed in ((1,), (2,), (0, 1, 2)):
            with self.subTest(closed=closed):
                local = local_file(f"closed-{'-'.join(map(str, closed))}.bin", damage=[42, 3 * M])
                proc = start(["mend", url("NGINX", "/files/sample.bin"), local, "--full"],
                             preexec_fn=lambda closed=closed: [os.close(fd) for fd in closed])
                code, out, _ = finish(proc)
                self.assertEqual(code, 0)
                self.assertEqual(read_bytes(local), sample())
                if 1 not in closed:
                    # Only the damage was repaired, not the program's own words written into the file.
                    self.assertEqual(out.splitlines(), ["repaired 42-42: 1 byte differed",
                                                        f"repaired {3 * M}-{3 * M}: 1 byte differed",
                                                        "verified: every byte compared"])

    def test_a_pipe_whose_reader_has_gone(self):
        """`mend ... | head -1`: the job goes on to its end on the file, says on the standard error
        that its output could not be written, and exits 2. The reader is gone before the first line,
        so every line meets the closed pipe."""
        damage = [offset for offset in range(1000, 4 * M, 40 * K)]
        local = local_file("piped.bin", damage=damage)
        reader, writer = os.pipe()
        os.close(reader)
        proc = start(["mend", url("NGINX", "/files/sample.bin"), host_path(local), "--full"], stdout=writer)
        os.close(writer)
        code, _, err = finish(proc)
        self.assertEqual(code, 2, err)
        self.assertEqual(err.splitlines()[-1], "tessaly-cli: the standard output could not be written: some lines "
                                               "are lost, but the job went on to its end")
        self.assertEqual(read_bytes(local), sample())

    def test_help_and_version_to_a_full_device(self):
        for arguments in (["--version"], ["--help"], ["check", "--help"]):
            with self.subTest(arguments=arguments):
                with open("/dev/full", "wb") as full:
                    proc = start(arguments, stdout=full)
                    code, _, err = finish(proc)
                self.assertEqual((code, err.splitlines()), (2, ["tessaly-cli: the standard output could not be "
                                                               "written"]))

    def test_a_file_size_limit(self):
        """`ulimit -f`: a write past the limit fails with the system's words and what was written,
        exit 2, instead of the program ending by SIGXFSZ."""
        if cli.Setup.windows:
            self.skipTest("Windows has no file size limit of a process")
        limit = 3 * M

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        local = local_file("limited-tail.bin", size=2 * M)
        proc = start(["mend", url("NGINX", "/files/sample.bin"), local], preexec_fn=limited)
        code, out, err = finish(proc)
        self.assertEqual(code, 2, err)
        self.assertRegex(err, rf"(?m)^tessaly-cli: cannot write the local file {re.escape(local)} at byte {limit}: "
                              r"file too large")
        self.assertEqual(read_bytes(local), sample()[:limit])
        self.assertEqual(out.splitlines(), [f"appended {2 * M}-{limit - 1}: {limit - 2 * M} bytes"], "what was written")

        local = local_file("limited-repair.bin", damage=[limit + 100])
        proc = start(["repair", url("NGINX", "/files/sample.bin"), local, "--start", str(limit), "--length", "4K"],
                     preexec_fn=limited)
        code, out, err = finish(proc)
        self.assertEqual(code, 2, err)
        self.assertRegex(err, rf"(?m)^tessaly-cli: cannot write the local file {re.escape(local)} at byte "
                              rf"{limit + 100}: file too large; the differing bytes before byte {limit + 100} were "
                              r"written, the others were not$")


if __name__ == "__main__":
    cli.run_suite()
