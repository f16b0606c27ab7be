#!/usr/bin/env python3
"""The mend as an update to a new version, as a user runs it: tessaly-cli mend (or tessaly-cli.exe
under Wine) against nginx serving the new version with the control file Debian's zsyncmake makes of
it now, the local file holding the old one. One table of edits between versions
(tests/fixtures/version_edits.py), a file that is not there made from a seed or downloaded, and
--output; each row checks the file, the verdict and what it says it reused and fetched against
what the edit needs. Then a mend killed at many points of an update, moves included, and run again.

  update_test.py PEERS_ENV SCRATCH_DIR [--windows] PROGRAM [ARGUMENT...] [-- UNITTEST_ARGUMENT...]

The arguments are those of cli_test.py, whose helpers this uses.
"""
import json
import os
import random
import re
import signal
import subprocess
import sys
import time
import unittest

import cli_test as cli
from cli_test import K, M, host_path, read_bytes, run, wait_for

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import version_edits  # noqa: E402
import zsync_files  # noqa: E402

VERDICT = "verified: SHA-1 of the zsync control file matches"
REUSED = re.compile(r"(?m)^reused (\d+) bytes? from the local file, (\d+) from seeds; fetched (\d+)$")


def folder(name):
    return os.path.join(cli.peer("SERVED_DIR"), "update", name)


def publish(name, old, new):
    """The new version served as /update/NAME/NAME.new beside its control file; the old one kept for
    the local copies."""
    os.makedirs(folder(name), exist_ok=True)
    with open(os.path.join(folder(name), name + ".new"), "wb") as f:
        f.write(new)
    control = os.path.join(folder(name), name + ".new.zsync")
    zsync_files.zsyncmake(os.path.join(folder(name), name + ".new"), control, name + ".new", version_edits.BLOCK)
    return os.path.getsize(control)


def address(name):
    return cli.url("NGINX", f"/update/{name}/{name}.new")


def local(name, data):
    path = os.path.join(cli.Setup.scratch, "files", name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if data is None:
        if os.path.exists(path):
            os.remove(path)
    else:
        with open(path, "wb") as f:
            f.write(data)
    return path


class Update(unittest.TestCase):
    maxDiff = None
    versions = {}

    @classmethod
    def setUpClass(cls):
        for name in version_edits.EDITS:
            old, new, needed = version_edits.versions(name)
            control = publish(name, old, new)
            cls.versions[name] = (old, new, needed, control)

    def check(self, name, arguments, path, reused_local, reused_seeds, fetched_most, status=0, verdict=VERDICT):
        """Runs the mend; the file at path ends as the new version, with the verdict, and the reused
        line says at least reused_local and reused_seeds bytes and at most fetched_most fetched."""
        code, out, err = run(["mend", address(name)] + arguments)
        where = f"\nstdout:\n{out}\nstderr:\n{err}"
        self.assertEqual(code, status, where)
        self.assertEqual(out.splitlines()[-1:], [verdict], where)
        said = REUSED.search(err)
        self.assertIsNotNone(said, where)
        local_bytes, seed_bytes, fetched = map(int, said.groups())
        self.assertGreaterEqual(local_bytes, reused_local, where)
        self.assertGreaterEqual(seed_bytes, reused_seeds, where)
        self.assertLessEqual(fetched, fetched_most, where)
        self.assertTrue(read_bytes(path) == self.versions[name][1], "the file is not the new version" + where)
        self.assertFalse(os.path.exists(path + ".tessaly-part"), where)
        self.assertFalse(os.path.exists(path + ".tessaly-update"), where)
        return out, err

    def run_edit(self, name):
        """In place: the old version becomes the new one, fetching no more than the edit touched (and
        the control file, and the requests' heads)."""
        old, new, needed, control = self.versions[name]
        path = local(f"{name}.bin", old)
        inode = os.stat(path).st_ino
        os.chmod(path, 0o640)
        self.check(name, [host_path(path)], path, min(len(old), len(new)) - needed if old else 0, 0,
                   needed + control + 32 * K)
        self.assertEqual(os.stat(path).st_ino, inode, "the file was written anew, not in place")
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o640, "the file's mode changed")

    def test_a_missing_file_made_from_a_seed(self):
        old, new, needed, control = self.versions["insertion"]
        seed = local("seed.bin", old)
        path = local("made-from-seed.bin", None)
        self.check("insertion", [host_path(path), "--seed", host_path(seed)], path, 0, len(new) - needed,
                   needed + control + 32 * K)
        self.assertTrue(read_bytes(seed) == old, "the seed was changed")

    def test_the_local_file_given_as_a_seed(self):
        """Its blocks are the local file's, which move during the update: they are not read again as
        a seed's."""
        old, new, needed, control = self.versions["swapped"]
        path = local("itself.bin", old)
        out, err = self.check("swapped", [host_path(path), "--seed", host_path(path)], path, len(new) - needed, 0,
                              needed + control + 32 * K)
        self.assertIn("is the local file itself, so its blocks are used as the local file's", err)
        self.assertRegex(err, r"(?m)^reused \d+ bytes from the local file, 0 from seeds")

    def test_a_missing_file_with_no_seed_is_downloaded(self):
        old, new, needed, control = self.versions["swapped"]
        path = local("downloaded.bin", None)
        self.check("swapped", [host_path(path), "--jobs", "4"], path, 0, 0, len(new) + control + 32 * K)

    def test_a_part_file_that_is_a_link_is_not_written_through(self):
        """NAME.tessaly-part is a name the mend chooses beside the file; one that someone else put
        there as a link to another file must not lead the server's bytes into that file."""
        if cli.Setup.windows:
            self.skipTest("a POSIX link is no link to the Windows program under Wine")
        old, new, needed, control = self.versions["swapped"]
        path = local("linked-part.bin", None)
        victim = local("linked-part-victim.bin", b"not yours to write" * 100)
        part = path + ".tessaly-part"
        if os.path.lexists(part):
            os.remove(part)
        os.symlink(victim, part)
        code, out, err = run(["mend", address("swapped"), host_path(path)])
        self.assertEqual(code, 2, err)
        self.assertRegex(err, r"tessaly-part is a link, so the new copy is not built in it")
        self.assertEqual(read_bytes(victim), b"not yours to write" * 100)
        self.assertFalse(os.path.exists(path))

    def test_several_seeds_and_output(self):
        """--output builds the new version into its own file from FILE and the seeds; FILE stays as it
        was. Half of the old version is the local file, the rest comes from a seed."""
        old, new, needed, control = self.versions["moved_back"]
        half = len(old) // 2
        path = local("output-old.bin", old[:half])
        seeds = [local("output-seed-a.bin", b"unrelated" * 1000), local("output-seed-b.bin", old[half - 10 * K:])]
        newfile = local("output-new.bin", None)
        arguments = [host_path(path), "-o", host_path(newfile)]
        for seed in seeds:
            arguments += ["--seed", host_path(seed)]
        self.check("moved_back", arguments, newfile, half - needed - 4 * K, half - needed - 4 * K,
                   needed + control + 32 * K)
        self.assertTrue(read_bytes(path) == old[:half], "FILE was changed")

    def test_json(self):
        old, new, needed, control = self.versions["deletion"]
        path = local("json.bin", old)
        code, out, err = run(["mend", address("deletion"), host_path(path), "--json"])
        self.assertEqual(code, 0, err)
        mend = json.loads(out.splitlines()[-1])["mend"]
        self.assertEqual((mend["verdict"], mend["server_size"], mend["local_size"]), ("verified", len(new), len(old)))
        self.assertGreaterEqual(mend["reused_from_local_file"], len(new) - needed)
        self.assertEqual(mend["reused_from_seeds"], 0)
        self.assertGreater(mend["bytes_moved"], 0)
        self.assertTrue(read_bytes(path) == new)

    def test_killed_at_many_points_then_run_again(self):
        """A file of 48 MiB whose first 16 MiB moved to its end (a cycle through the whole file) and
        had a megabyte changed: killed at many moments of the update (the scan, the moves, the
        fetch), each time run again to the end. The second run finds every block where it stands,
        says when it finishes an update left half moved, and fetches at most what was missing and
        what was held in memory at the kill (the pieces held to free the cycle, which an uninterrupted
        run says in its JSON, and 64 KiB of a piece moving along itself)."""
        size = 48 * M
        old = random.Random(250).randbytes(size)
        changed = random.Random(251).randbytes(M)
        rest = old[16 * M:]
        new = rest[:10 * M] + changed + rest[11 * M:] + old[:16 * M]
        control = publish("killed", old, new)
        self.versions["killed"] = (old, new, M, control)
        path = local("killed.bin", old)
        command = cli.Setup.program + ["mend", address("killed"), host_path(path), "--quiet"]
        started = time.monotonic()
        done = subprocess.run(command + ["--json"], capture_output=True, timeout=cli.GIVE_UP)
        whole = time.monotonic() - started
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(read_bytes(path) == new)
        # The same plan holds as much at most whenever it is stopped.
        held = json.loads(done.stdout.decode().splitlines()[-1])["mend"]["most_bytes_held"]
        self.assertLessEqual(held, 32 * M)
        note = path + ".tessaly-update"
        # The kills that must come while the blocks move: the moment the note appears (it is written
        # just before the first block moves), and a few writes of the file later, as the file's own
        # bytes say. The others at moments spread over an uninterrupted run (the scan, the moves, the
        # fetch, the proof), wherever they fall.
        points = [("at the first move", 0), ("a few moves in", 3)] + [(f"at {step}/8 of a run", step) for step in range(1, 8)]
        for what, step in points:
            with self.subTest(kill=what):
                local("killed.bin", old)
                proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        stdin=subprocess.DEVNULL)
                if what.startswith("at ") and "/" in what:
                    time.sleep(whole * step / 8)
                else:
                    self.assertTrue(wait_for(lambda: os.path.exists(note) or proc.poll() is not None),
                                    "the note never appeared")
                    # Writes of the moves change the first 16 MiB of the file as they come.
                    wait_for(lambda: changed_pieces(path, old) >= step or proc.poll() is not None)
                proc.send_signal(signal.SIGKILL)
                proc.wait(timeout=cli.GIVE_UP)
                half_moved = os.path.exists(note)
                if not what.startswith("at ") or "/" not in what:
                    self.assertTrue(half_moved, "the kill came after the moves")
                out, err = self.check("killed", [host_path(path)], path, 0, 0, M + held + 64 * K + control + 64 * K)
                self.assertEqual("finishing an update of " in err, half_moved, err)


def changed_pieces(path, old):
    """How many 4 MiB pieces of the file's first 16 MiB no longer hold the old version's bytes."""
    with open(path, "rb") as f:
        head = f.read(16 * M)
    return sum(1 for at in range(0, 16 * M, 4 * M) if head[at:at + 4 * M] != old[at:at + 4 * M])


def add_table():
    for name in version_edits.EDITS:
        setattr(Update, f"test_edit {name}", lambda self, name=name: self.run_edit(name))


if __name__ == "__main__":
    cli.run_suite(add_table)
