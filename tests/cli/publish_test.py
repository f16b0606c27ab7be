#!/usr/bin/env python3
"""Publishing as a server's owner runs it: tessaly-cli publish (or tessaly-cli.exe under Wine) over a
folder that nginx serves, then every client a user would point at it: zsync 0.6.2 rebuilds a file
from the control file, aria2c mends a copy from the metalink, sha256sum -c passes the SHA256SUMS,
and tessaly-cli mends from each. Then publish --check, before and after a byte of a file changed.

  publish_test.py PEERS_ENV SCRATCH_DIR [--windows] PROGRAM [ARGUMENT...] [-- UNITTEST_ARGUMENT...]

The arguments are those of cli_test.py, whose helpers this uses.
"""
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import unittest
import xml.etree.ElementTree as ElementTree

import cli_test as cli
from cli_test import K, M, host_path, peer, read_bytes, run

# Not a whole number of blocks or pieces; several pieces.
FILES = {"big.bin": 5 * M + 123, "name with space.bin": 70 * K + 1, "empty.bin": 0}
META4 = "{urn:ietf:params:xml:ns:metalink}"


def served_folder(name):
    """A fresh folder that nginx serves at /publish/NAME/, with the files of FILES."""
    path = os.path.join(peer("SERVED_DIR"), "publish", name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    for index, (file, size) in enumerate(FILES.items()):
        with open(os.path.join(path, file), "wb") as f:
            f.write(random.Random(20270103 + index).randbytes(size))
    return path


def base(name, host="127.0.0.1"):
    return f"http://{host}:{peer('NGINX_PORT')}/publish/{name}"


def damaged_copy(data, folder, name="big.bin"):
    """The served bytes with two stretches changed and the last 1000 bytes missing."""
    copy = bytearray(data[:len(data) - 1000])
    for at in (100, 3 * M + 17):
        for i in range(at, at + 50):
            copy[i] ^= 0x5A
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(copy)
    return path


def state(folder):
    """Each file's bytes and modification time, and no hidden files (a temporary file left behind)."""
    return {name: (read_bytes(os.path.join(folder, name)), os.stat(os.path.join(folder, name)).st_mtime_ns)
            for name in os.listdir(folder)}


class Publish(unittest.TestCase):
    maxDiff = None

    def publish(self, arguments, status=0):
        code, out, err = run(["publish"] + arguments)
        self.assertEqual(code, status, f"\nstdout:\n{out}\nstderr:\n{err}")
        return out, err

    def test_a_folder_for_every_client(self):
        folder = served_folder("all")
        with open(os.path.join(folder, "big.bin.zsync"), "wb") as f:
            f.write(b"a stale control file, replaced whole")
        data_before = {name: value for name, value in state(folder).items() if name in FILES}
        out, err = self.publish([host_path(folder) + "/", "--url", base("all"),
                                 "--url", base("all", host="localhost") + "/"])
        shown = host_path(folder) + "/"
        self.assertEqual(out.splitlines(), [f"{shown}{name}: wrote {shown}{name}.zsync, {shown}{name}.meta4"
                                            for name in sorted(FILES)] + [f"{shown}SHA256SUMS: wrote {shown}SHA256SUMS"])
        self.assertRegex(err, r"(?m)^published: 3 files, 5314684 bytes \(about 5.1 MiB\) read once in \d+\.\d\d s$")
        after = state(folder)
        self.assertEqual({name: value for name, value in after.items() if name in FILES}, data_before,
                         "a data file was written to")
        self.assertEqual(sorted(after), sorted(list(FILES) + [n + ext for n in FILES for ext in (".zsync", ".meta4")]
                                               + ["SHA256SUMS"]), "a temporary file was left behind")
        data = read_bytes(os.path.join(folder, "big.bin"))

        # sha256sum checks the list, names with spaces too.
        checked = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=folder, capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertEqual(sorted(checked.stdout.splitlines()), sorted(f"{name}: OK" for name in FILES))

        # zsync 0.6.2 rebuilds the file from a damaged copy: the control file's blocks match what it has.
        scratch = os.path.join(cli.Setup.scratch, "zsync")
        seed = damaged_copy(data, scratch, "seed.bin")
        rebuilt = os.path.join(scratch, "rebuilt.bin")
        done = subprocess.run(["zsync", "-i", seed, "-o", rebuilt, base("all") + "/big.bin.zsync"],
                              cwd=scratch, capture_output=True, text=True, timeout=cli.GIVE_UP, stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertTrue(read_bytes(rebuilt) == data, "zsync did not rebuild the file")
        used = re.search(r"used (\d+) local, fetched (\d+)", done.stdout + done.stderr)
        self.assertTrue(used and int(used.group(1)) > len(data) - 20 * K, done.stdout + done.stderr)
        done = subprocess.run(["zsync", "-i", seed, "-o", rebuilt + "2", base("all") + "/name%20with%20space.bin.zsync"],
                              cwd=scratch, capture_output=True, text=True, timeout=cli.GIVE_UP, stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertTrue(read_bytes(rebuilt + "2") == read_bytes(os.path.join(folder, "name with space.bin")))

        # aria2c mends a damaged copy from the metalink, whose pieces find the damage.
        document = ElementTree.parse(os.path.join(folder, "big.bin.meta4")).getroot()
        entry = document.find(META4 + "file")
        self.assertEqual(entry.get("name"), "big.bin")
        self.assertEqual(entry.find(META4 + "size").text, str(len(data)))
        self.assertEqual(entry.find(META4 + "hash").text, hashlib.sha256(data).hexdigest())
        pieces = entry.find(META4 + "pieces")
        self.assertEqual((pieces.get("length"), pieces.get("type")), (str(M), "sha-256"))
        self.assertEqual([h.text for h in pieces], [hashlib.sha256(data[at:at + M]).hexdigest()
                                                    for at in range(0, len(data), M)])
        self.assertEqual([(u.get("priority"), u.text) for u in entry.findall(META4 + "url")],
                         [("1", base("all") + "/big.bin"), ("2", base("all", host="localhost") + "/big.bin")])
        aria = os.path.join(cli.Setup.scratch, "aria2c")
        damaged_copy(data, aria)
        done = subprocess.run(["aria2c", "-M", os.path.join(folder, "big.bin.meta4"), "-d", aria, "--check-integrity=true",
                               "--auto-file-renaming=false", "--console-log-level=warn", "--summary-interval=0"],
                              capture_output=True, text=True, timeout=cli.GIVE_UP, stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertTrue(read_bytes(os.path.join(aria, "big.bin")) == data, "aria2c did not mend the copy")

        # tessaly-cli mends from the control file, proved by its SHA-256 and the metalink's.
        local = damaged_copy(data, os.path.join(cli.Setup.scratch, "mend"))
        code, out, err = run(["mend", base("all") + "/big.bin", host_path(local)])
        self.assertEqual((code, out.splitlines()[-1:]),
                         (0, ["verified: SHA-256 of the zsync control file and SHA-256 of the metalink match"]), err)
        self.assertTrue(read_bytes(local) == data)
        # And from the metalink alone, its pieces finding the damage.
        os.remove(os.path.join(folder, "big.bin.zsync"))
        local = damaged_copy(data, os.path.join(cli.Setup.scratch, "metalink"))
        code, out, err = run(["mend", base("all") + "/big.bin", host_path(local)])
        self.assertEqual(code, 0, f"\nstdout:\n{out}\nstderr:\n{err}")
        self.assertRegex(err, r"(?m)^using the metalink .*/publish/all/big\.bin\.meta4", err)
        self.assertEqual(out.splitlines()[-1], "verified: SHA-256 of the metalink matches", err)
        self.assertTrue(read_bytes(local) == data)

    def test_the_newer_form_and_a_folder_list_alone(self):
        """--strong sha224 makes the newer form of control file, which tessaly-cli mends from; with only
        the SHA256SUMS left beside the files, the mend is proved by it."""
        folder = served_folder("sha224")
        self.publish([host_path(folder), "--strong", "sha224", "--block-size", "4K"])
        data = read_bytes(os.path.join(folder, "big.bin"))
        header = read_bytes(os.path.join(folder, "big.bin.zsync")).split(b"\n\n")[0].decode() + "\n"
        self.assertIn("\nStrong-Hash-Algorithm: SHA-224\n", header)
        self.assertIn("\nBlocksize: 4096\n", header)
        self.assertIn("\nHash-Lengths: 2,2,28\n", header)
        self.assertIn(f"\nFile-Hash: SHA-256:{hashlib.sha256(data).hexdigest()}\n", header)
        self.assertNotIn("\nSHA-1:", header)
        local = damaged_copy(data, os.path.join(cli.Setup.scratch, "sha224"))
        code, out, err = run(["mend", base("sha224") + "/big.bin", host_path(local)])
        self.assertEqual((code, out.splitlines()[-1:]),
                         (0, ["verified: SHA-256 of the zsync control file and SHA-256 of the metalink match"]), err)
        self.assertTrue(read_bytes(local) == data)
        for name in FILES:
            os.remove(os.path.join(folder, name + ".zsync"))
            os.remove(os.path.join(folder, name + ".meta4"))
        local = damaged_copy(data, os.path.join(cli.Setup.scratch, "sums"))
        code, out, err = run(["mend", base("sha224") + "/big.bin", host_path(local)])
        self.assertEqual(code, 0, err)
        self.assertIn("using the SHA-256 from " + base("sha224") + "/SHA256SUMS", err)
        self.assertRegex(out.splitlines()[-1], r"^verified: .*SHA-256 matches$")
        self.assertTrue(read_bytes(local) == data)

    def test_check_finds_what_went_stale(self):
        folder = served_folder("check")
        self.publish([host_path(folder) + "/"])
        shown = host_path(folder) + "/"
        code, out, err = run(["publish", "--check", host_path(folder) + "/"])
        self.assertEqual(code, 0, err)
        self.assertEqual(out.splitlines(), [f"{shown}{name}: still matches {name}.zsync, {name}.meta4, SHA256SUMS"
                                            for name in sorted(FILES)])
        self.assertIn("checked: 3 files, 0 stale", err)

        path = os.path.join(folder, "big.bin")
        with open(path, "r+b") as f:
            f.seek(3 * M + 5)
            byte = f.read(1)
            f.seek(3 * M + 5)
            f.write(bytes([byte[0] ^ 1]))
        code, out, err = run(["publish", "--check", host_path(folder) + "/"])
        self.assertEqual(code, 1, err)
        self.assertEqual(out.splitlines(), [
            f"{shown}big.bin: stale: big.bin.zsync: its SHA-256 differs, its SHA-1 differs, 1 block differs (the first at "
            f"byte {3 * M}); big.bin.meta4: its SHA-256 differs, 1 piece differs (the first at byte {3 * M}); "
            "SHA256SUMS: its SHA-256 for big.bin differs",
            f"{shown}empty.bin: still matches empty.bin.zsync, empty.bin.meta4, SHA256SUMS",
            f"{shown}name with space.bin: still matches name with space.bin.zsync, name with space.bin.meta4, SHA256SUMS"])
        self.assertIn("checked: 3 files, 1 stale", err)

        # One JSON object a file, for scripts.
        code, out, err = run(["publish", "--check", "--json", host_path(folder) + "/"])
        self.assertEqual(code, 1, err)
        checked = [json.loads(line)["checked"] for line in out.splitlines()]
        self.assertEqual([(c["file"], c["matches"], len(c["stale"])) for c in checked],
                         [(shown + name, name != "big.bin", 3 if name == "big.bin" else 0) for name in sorted(FILES)])
        self.assertEqual(checked[0]["stale"][2], "SHA256SUMS: its SHA-256 for big.bin differs")

        # Cut short, and a file with nothing beside it, one at a time.
        with open(path, "r+b") as f:
            f.truncate(4 * M)
        lone = os.path.join(cli.Setup.scratch, "lone.bin")
        with open(lone, "wb") as f:
            f.write(b"nothing is published beside me")
        code, out, err = run(["publish", "--check", host_path(path), host_path(lone)])
        self.assertEqual(code, 1, err)
        self.assertEqual(out.splitlines(), [
            f"{host_path(path)}: stale: big.bin.zsync: it describes {5 * M + 123} bytes, the file holds {4 * M}; "
            f"big.bin.meta4: it describes {5 * M + 123} bytes, the file holds {4 * M}; "
            "SHA256SUMS: its SHA-256 for big.bin differs",
            f"{host_path(lone)}: stale: lone.bin: nothing is published beside it (lone.bin.zsync, lone.bin.meta4 or "
            "SHA256SUMS)"])


    def test_a_name_with_a_control_byte(self):
        """It reaches the terminal escaped; the control file is written, and the metalink, which XML
        cannot write such a name in, is said not to be."""
        if cli.Setup.windows:
            self.skipTest("Windows names hold no control bytes")
        folder = os.path.join(cli.Setup.scratch, "bell")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "bell\a.bin")
        with open(path, "wb") as f:
            f.write(b"ding")
        out, err = self.publish([path])
        self.assertEqual(out, f"{folder}/bell\\x07.bin: wrote {folder}/bell\\x07.bin.zsync\n")
        self.assertIn(f"no metalink for {folder}/bell\\x07.bin: the file's name holds a control character", err)
        self.assertTrue(os.path.exists(path + ".zsync"))


if __name__ == "__main__":
    cli.run_suite()
