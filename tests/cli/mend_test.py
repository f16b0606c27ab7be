#!/usr/bin/env python3
"""The mend as a user runs it: tessaly-cli mend (or tessaly-cli.exe under Wine) as a process against
nginx serving one file with what is published beside it (a zsync control file that Debian's
zsyncmake makes now, a URL.sha256, a SHA256SUMS, or nothing). One table of damage patterns is run
against each source: the lines on the standard output, the verdict, the exit status and the file
afterwards. Then the faults: control files that cannot be used, a copy whose ETag changes, a write
that fails, a mend killed in the middle, a dry run.

  mend_test.py PEERS_ENV SCRATCH_DIR [--windows] PROGRAM [ARGUMENT...] [-- UNITTEST_ARGUMENT...]

The arguments are those of cli_test.py, whose helpers this uses.
"""
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

import cli_test as cli
from cli_test import K, M, host_path, peer, read_bytes, run

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import zsync_files  # noqa: E402
import zsync_forms  # noqa: E402

# The served file: not a whole number of blocks or probes, long enough for several of the block
# check's tasks (4 MiB) and the full comparison's ranges.
SIZE = 9 * M + 12345
BLOCK = 2048
STEP, LENGTH = M, 4 * K  # the sampling's defaults
SOURCES = ("zsync", "sha256", "sums", "nothing", "full")
ZSYNC_VERDICT = "verified: SHA-1 of the zsync control file matches"
SAMPLED = "sampled: {} probes agree; damage between probes cannot be ruled out"


def served():
    if not hasattr(served, "data"):
        served.data = random.Random(20261224).randbytes(SIZE)
    return served.data


def folder(name):
    return os.path.join(peer("SERVED_DIR"), "mend", name)


def address(source, name="mend.bin"):
    where = "plain" if source in ("nothing", "full") else source
    return cli.url("NGINX", f"/mend/{where}/{name}")


def zsyncmake(data_path, out_path, url):
    zsync_files.zsyncmake(data_path, out_path, url, BLOCK)


def publish():
    """The served folders, made once per run: the file, and beside it what each source needs."""
    data = served()
    digest = hashlib.sha256(data).hexdigest()
    shutil.rmtree(os.path.join(peer("SERVED_DIR"), "mend"), ignore_errors=True)
    for name in ("zsync", "sha256", "sums", "plain", "malformed", "other-length", "longer", "stale", "oversized"):
        os.makedirs(folder(name))
        with open(os.path.join(folder(name), "mend.bin"), "wb") as f:
            f.write(data)
    zsyncmake(os.path.join(folder("zsync"), "mend.bin"), os.path.join(folder("zsync"), "mend.bin.zsync"), "mend.bin")
    with open(os.path.join(folder("sha256"), "mend.bin.sha256"), "w") as f:
        f.write(f"{digest}  mend.bin\n")
    with open(os.path.join(folder("sums"), "SHA256SUMS"), "w") as f:
        f.write(f"{'0' * 64}  other.bin\n{digest}  mend.bin\n{'1' * 64}  ./more/mend.bin.sig\n")
    # Control files that cannot be used: not one at all, one for a shorter file and one for a longer
    # file, and one made from another file of the same length (its SHA-1 cannot match what the
    # server serves).
    with open(os.path.join(folder("malformed"), "mend.bin.zsync"), "wb") as f:
        f.write(b"<!DOCTYPE html>\n<html><body>Moved elsewhere</body></html>\n\n")
    scratch = os.path.join(cli.Setup.scratch, "control-sources")
    os.makedirs(scratch, exist_ok=True)
    with open(os.path.join(scratch, "shorter.bin"), "wb") as f:
        f.write(data[:SIZE - 1])
    zsyncmake(os.path.join(scratch, "shorter.bin"), os.path.join(folder("other-length"), "mend.bin.zsync"),
              "mend.bin")
    with open(os.path.join(scratch, "longer.bin"), "wb") as f:
        f.write(data + b"\0")
    zsyncmake(os.path.join(scratch, "longer.bin"), os.path.join(folder("longer"), "mend.bin.zsync"), "mend.bin")
    stale = bytearray(data)
    stale[BLOCK * 10] ^= 1
    with open(os.path.join(scratch, "stale.bin"), "wb") as f:
        f.write(stale)
    zsyncmake(os.path.join(scratch, "stale.bin"), os.path.join(folder("stale"), "mend.bin.zsync"), "mend.bin")
    # Published for an earlier copy of the same size, made an hour before the server's copy.
    earlier = os.path.join(scratch, "earlier.bin")
    with open(earlier, "wb") as f:
        f.write(earlier_copy())
    an_hour_ago = time.time() - 3600
    os.utime(earlier, (an_hour_ago, an_hour_ago))
    for name in ("earlier-zsync", "earlier-sha256"):
        os.makedirs(folder(name))
        with open(os.path.join(folder(name), "mend.bin"), "wb") as f:
            f.write(data)
    zsyncmake(earlier, os.path.join(folder("earlier-zsync"), "mend.bin.zsync"), "mend.bin")
    with open(os.path.join(folder("earlier-sha256"), "mend.bin.sha256"), "w") as f:
        f.write(f"{hashlib.sha256(earlier_copy()).hexdigest()}  mend.bin\n")
    # Found beside the file and far longer than such files are: a control file of the right length
    # that goes on and on, and a SHA256SUMS of a million lines.
    with open(os.path.join(folder("oversized"), "mend.bin.zsync"), "wb") as f:
        f.write(f"zsync: 0.6.2\nBlocksize: 2048\nLength: {SIZE}\n".encode() + bytes(3 * M))
    with open(os.path.join(folder("oversized"), "SHA256SUMS"), "w") as f:
        f.writelines(f"{n:064x}  file-{n}.bin\n" for n in range(10 ** 6))
    # The fault server's file with a control file that nginx serves.
    os.makedirs(folder("sample"))
    zsyncmake(os.path.join(peer("SERVED_DIR"), "files", "sample.bin"), os.path.join(folder("sample"), "sample.bin.zsync"),
              "sample.bin")


def earlier_copy():
    """An earlier copy of the served file of the same size: every block's first byte differs."""
    data = bytearray(served())
    for i in range(0, SIZE, BLOCK):
        data[i] ^= 0xFF
    return bytes(data)


def local_copy(name, damage=(), size=None, extra=0, content=None):
    """The local copy: the served bytes, with each [first, last] stretch of damage inverted, cut to
    size, extra bytes added."""
    data = bytearray(served() if content is None else content)
    for first, last in damage:
        for i in range(first, last + 1):
            data[i] ^= 0xFF
    if size is not None:
        data = data[:size]
    data += bytes(range(256)) * (extra // 256) + bytes(extra % 256)
    path = os.path.join(cli.Setup.scratch, "files", name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def probe_count(size):
    return len(cli.probes(0, STEP, LENGTH, size))


def sampled(first, last, size):
    """Whether a probe of the sampling covers a byte of [first, last]."""
    return any(o <= last and first < o + LENGTH for o in cli.probes(0, STEP, LENGTH, size))


# name: (damaged stretches [first, last], local size or None, extra bytes, extra arguments)
PATTERNS = {
    "none": ([], None, 0, []),
    "one byte": ([(1500000, 1500000)], None, 0, []),
    "one block": ([(300 * BLOCK, 301 * BLOCK - 1)], None, 0, []),
    "a block-boundary straddle": ([(1000 * BLOCK - 50, 1000 * BLOCK + 49)], None, 0, []),
    "a long stretch": ([(3600000, 5399999)], None, 0, []),
    # The probes find the second stretch and miss the first: said in offset order all the same.
    "a stretch between probes before one they find": ([(1500000, 1500009), (3600000, 5399999)], None, 0, []),
    "the last partial block": ([(SIZE - 200, SIZE - 1)], None, 0, []),
    # Damage in the block the shortened copy ends in, which it does not hold whole.
    "a truncated tail": ([(SIZE - 300100, SIZE - 300001)], SIZE - 300000, 0, []),
    "a longer local file": ([], None, 5000, []),
    "a longer local file, cut": ([], None, 5000, ["--truncate"]),
}


def expected(source, pattern):
    """(exit status, stretch lines in any order, verdict, stderr pattern or None, whether the file
    ends equal to the server's copy)."""
    damage, size, extra, arguments = PATTERNS[pattern]
    common = SIZE if size is None else size
    # A control file's Length is the authority on the size: the longer file is cut without --truncate.
    if extra and not arguments and source != "zsync":
        line = f"extra {SIZE}-{SIZE + extra - 1}: {extra} bytes past the end of the server's copy"
        return 1, [line], (f"differs: the local file holds {extra} bytes more than the server's copy and was left "
                           "alone (--truncate cuts them)"), None, False
    found = [d for d in damage if source in ("zsync", "full") or sampled(d[0], d[1], common)]
    missed = [d for d in damage if d not in found]
    if source in ("sha256", "sums"):
        found += missed  # the full comparison finds the rest
    lines = [f"repaired {first}-{last}: {last - first + 1} bytes differed" if last > first else
             f"repaired {first}-{last}: 1 byte differed" for first, last in found]
    if size is not None:
        lines.append(f"appended {size}-{SIZE - 1}: {SIZE - size} bytes")
    if extra:
        lines.append(f"cut {SIZE}-{SIZE + extra - 1}: {extra} bytes past the end of the server's copy")
    notice = None
    if source == "zsync":
        verdict = ZSYNC_VERDICT
    elif source in ("sha256", "sums"):
        verdict = "verified: every byte compared and SHA-256 matches" if missed else "verified: SHA-256 matches"
        notice = r"^the SHA-256 still differs after the repair: comparing every byte" if missed else None
    elif source == "full":
        verdict = "verified: every byte compared"
    else:
        verdict = SAMPLED.format(probe_count(common))
    return 0, lines, verdict, notice, source != "nothing" or not missed


def arguments_for(source, local, extra=()):
    arguments = ["mend", address(source), host_path(local)] + list(extra)
    return arguments + (["--full"] if source == "full" else [])


class Mend(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        publish()

    def run_pattern(self, source, pattern):
        damage, size, extra, arguments = PATTERNS[pattern]
        local = local_copy(f"{source}-{pattern.replace(' ', '-').replace(',', '')}.bin", damage, size, extra)
        before = read_bytes(local)
        status, lines, verdict, notice, whole = expected(source, pattern)
        code, out, err = run(arguments_for(source, local, arguments))
        where = f"\nstdout:\n{out}\nstderr:\n{err}"
        self.assertEqual(code, status, where)
        out_lines = out.splitlines()
        self.assertEqual(out_lines[-1:], [verdict], where)
        self.assertEqual(sorted(out_lines[:-1]), sorted(lines), where)
        firsts = [int(re.match(r"\w+ (\d+)-", line).group(1)) for line in out_lines[:-1]]
        self.assertEqual(firsts, sorted(firsts), "the stretches are not said in offset order" + where)
        self.assertRegex(err, r"(?m)^fetched: \d+ bytes?.* in \d+\.\d\d s$", where)
        if notice:
            self.assertRegex(err, "(?m)" + notice, where)
        self.assertNotIn("\r", err, "a progress line on a standard error that is not a terminal")
        after = read_bytes(local)
        if whole:
            self.assertTrue(after == served(), "the local file is not the server's copy" + where)
        elif status == 1:
            self.assertTrue(after == before, "a file left alone was changed" + where)
        else:
            self.assertFalse(after == served(), "damage between the probes was repaired without being found")
            self.assertEqual(len(after), SIZE)

    def test_sources_from_the_best_to_none(self):
        """The source each folder's publications give, said on the standard error."""
        local = local_copy("sources.bin")
        for source, said in [("zsync", r"using the zsync control file .*/mend/zsync/mend\.bin\.zsync: 4615 blocks of 2048 bytes"),
                             ("sha256", r"using the SHA-256 from .*/mend/sha256/mend\.bin\.sha256$"),
                             ("sums", r"using the SHA-256 from .*/mend/sums/SHA256SUMS$"),
                             ("nothing", r"nothing published beside the file finds the damage \(no usable zsync "
                                         r"control file, metalink with piece hashes or SHA-256\): sampling"),
                             ("full", r"comparing every byte")]:
            with self.subTest(source=source):
                code, out, err = run(arguments_for(source, local))
                self.assertEqual(code, 0, err)
                self.assertRegex(err, "(?m)^" + said)
                # URL.meta4 is looked for beside every control file too: its 404 is said nowhere.
                self.assertNotIn("metalink", err.replace("metalink with piece hashes", ""))

    def test_require_proof(self):
        """--require-proof: a mend that ends only sampled clean exits 1, as damage would; a verified one
        exits 0."""
        for source, status, verdict in [("nothing", 1, SAMPLED.format(probe_count(SIZE))),
                                        ("zsync", 0, ZSYNC_VERDICT), ("full", 0, "verified: every byte compared")]:
            with self.subTest(source=source):
                local = local_copy(f"proof-{source}.bin", [(M + 100, M + 109)])
                code, out, err = run(arguments_for(source, local, ["--require-proof"]))
                self.assertEqual((code, out.splitlines()[-1:]), (status, [verdict]), err)
                self.assertTrue(read_bytes(local) == served())

    def test_over_https(self):
        """The file, its control file and the requests for several ranges at once, all over TLS."""
        local = local_copy("https.bin", [(5000, 5099), (2 * M, 2 * M + 9), (7 * M, 7 * M + 999)])
        code, out, err = run(["mend", cli.tls_url("/mend/zsync/mend.bin"), host_path(local), "--cacert",
                              cli.tls_file("ca.pem")])
        self.assertEqual((code, out.splitlines()), (0, ["repaired 5000-5099: 100 bytes differed",
                                                        f"repaired {2 * M}-{2 * M + 9}: 10 bytes differed",
                                                        f"repaired {7 * M}-{7 * M + 999}: 1000 bytes differed",
                                                        ZSYNC_VERDICT]), err)
        self.assertTrue(read_bytes(local) == served())

    def test_a_sha256_given_is_checked_with_the_control_file(self):
        local = local_copy("given.bin", [(5000, 5099)])
        right = hashlib.sha256(served()).hexdigest()
        code, out, err = run(["mend", address("zsync"), host_path(local), "--sha256", right])
        self.assertEqual((code, out.splitlines()), (0, ["repaired 5000-5099: 100 bytes differed",
                                                        "verified: SHA-1 of the zsync control file and SHA-256 match"]),
                         err)
        wrong = "ab" * 32
        code, out, err = run(["mend", address("zsync"), host_path(local), "--sha256", wrong])
        self.assertEqual(code, 1, err)
        self.assertIn("comparing every byte", err)
        self.assertEqual(out.splitlines()[-1], "differs: every byte compared, but the SHA-256 does not match: it is "
                                               "not of the server's copy")
        self.assertTrue(read_bytes(local) == served())

    def test_control_files_that_cannot_be_used(self):
        """Found beside the file, an unusable control file is said and passed over (no SHA-256 is
        published there: the mend samples); named with --zsync, it stops the mend before anything is
        written. The one for a shorter file is found out by the size of the server's copy alone (the
        local file is longer than it describes); the one for a longer file by the first answer of the
        damaged blocks it asks for. One made from another file of the same length by the check of a
        block it has fetched."""
        damage = [(1 * M + 10, 1 * M + 19)]
        for name, says in [("malformed", r"zsync control file: .*this is not a zsync control file"),
                           ("other-length", rf"describes a file of {SIZE - 1} bytes, and the server's copy holds {SIZE}"),
                           ("longer", rf"describes a file of {SIZE + 1} bytes, and the server's copy holds {SIZE}")]:
            with self.subTest(name=name):
                local = local_copy(f"{name}.bin", damage)
                code, out, err = run(["mend", cli.url("NGINX", f"/mend/{name}/mend.bin"), host_path(local)])
                self.assertEqual(code, 0, err)
                self.assertRegex(err, r"(?m)^the zsync control file .*mend\.bin\.zsync cannot be used, so it is not: .*"
                                 + says)
                self.assertEqual(out.splitlines(), [f"repaired {M + 10}-{M + 19}: 10 bytes differed",
                                                    SAMPLED.format(probe_count(SIZE))])
                local = local_copy(f"{name}-given.bin", damage)
                before = read_bytes(local)
                code, out, err = run(["mend", address("nothing"), host_path(local), "--zsync",
                                      cli.url("NGINX", f"/mend/{name}/mend.bin.zsync")])
                self.assertEqual((code, out), (2, ""), err)
                self.assertRegex(err, r"(?m)^tessaly-cli: the zsync control file .* cannot be used: .*" + says)
                self.assertTrue(read_bytes(local) == before)
        # Damage wide enough for several requests at once: the answers under way when the first is
        # refused for its size are stopped, and the connections still serve the mend that follows.
        local = local_copy("longer-wide.bin", [(1 * M, 6 * M - 1)])
        code, out, err = run(["mend", cli.url("NGINX", "/mend/longer/mend.bin"), host_path(local), "--jobs", "4"])
        self.assertEqual(code, 0, err)
        self.assertIn(f"describes a file of {SIZE + 1} bytes", err)
        self.assertTrue(read_bytes(local) == served())
        local = local_copy("missing-given.bin", damage)
        code, out, err = run(["mend", address("nothing"), host_path(local), "--zsync",
                              cli.url("NGINX", "/mend/plain/none.zsync")])
        self.assertEqual(code, 2, err)
        self.assertIn("the server has no zsync control file at", err)

        # Block 10 of the server's copy is not the one the control file describes: the block is fetched,
        # since the local file does not match it either, fails its check, and nothing of the request is
        # written; the mend goes on sampling, which the damage at block 700 escapes.
        local = local_copy("stale.bin", [(700 * BLOCK, 700 * BLOCK + 9)])
        before = read_bytes(local)
        code, out, err = run(["mend", cli.url("NGINX", "/mend/stale/mend.bin"), host_path(local)])
        self.assertEqual(code, 0, err)
        self.assertRegex(err, r"(?m)^the zsync control file .*/stale/mend\.bin\.zsync cannot be used, so it is not: "
                              rf"the server's block 10 \(bytes {10 * BLOCK}-{11 * BLOCK - 1}\) is not the one it describes")
        self.assertEqual(out.splitlines(), [SAMPLED.format(probe_count(SIZE))])
        self.assertTrue(read_bytes(local) == before)

    def test_control_files_of_every_published_form(self):
        """One table of control files made here from the format's definitions, each served beside the
        file by nginx and mended from: the strong hashes MD4, MD5 and SHA-224, rolling checksums of 2,
        3 and 4 bytes, Hash-Lengths left out, File-Hash SHA-1 and SHA-256 and the older SHA-1 header,
        relative and absolute URLs, headers it does not know (named with --verbose), a gzip map, and a
        File-Hash that no repair can make true."""
        data = random.Random(20270102).randbytes(300 * K + 123)
        block = 1024
        sha1, sha256 = hashlib.sha1(data).hexdigest(), hashlib.sha256(data).hexdigest()
        other = hashlib.sha256(data + b"!").hexdigest()
        base = cli.url("NGINX", "/mend/forms/")
        proved = "verified: {} of the zsync control file matches"
        # name: (strong hash, rolling bytes, strong bytes or None for no Hash-Lengths, header lines,
        #        extra arguments, verdict, what stderr says)
        forms = {
            "0.6.2": ("MD4", 2, 3, [f"SHA-1: {sha1}", "URL: 0.6.2.bin"], [], proved.format("SHA-1"), None),
            "md4-named": ("MD4", 3, 16, ["Strong-Hash-Algorithm: MD4", f"File-Hash: SHA-256:{sha256}"], [],
                          proved.format("SHA-256"), None),
            "md5": ("MD5", 4, 1, ["Strong-Hash-Algorithm: MD5", f"File-Hash: SHA-1:{sha1}", f"URL: {base}md5.bin"],
                    [], proved.format("SHA-1"), None),
            "sha224-defaults": ("SHA-224", 4, None, ["Strong-Hash-Algorithm: SHA-224", f"File-Hash: SHA-256:{sha256}"],
                                [], proved.format("SHA-256"), None),
            "sha224-newer": ("SHA-224", 3, 28,
                             ["Safe: X-Future", "Strong-Hash-Algorithm: SHA-224", f"SHA-1: {sha1}",
                              f"File-Hash: SHA-256:{sha256}", "URL: ../forms/sha224-newer.bin", "URL: ftp://m/f",
                              "X-Future: 1"],
                             ["--verbose"], proved.format("SHA-256"),
                             r'(?m)^the zsync control file .*sha224-newer\.bin\.zsync: the header "X-Future" was '
                             r"ignored: this program does not know it$"),
            "gzip-map": ("MD4", 4, 16, ["Filename: ../escape.bin", "Z-URL: gzip-map.bin.gz", "Z-Map2: 2",
                                        f"SHA-1: {sha1}"], [], proved.format("SHA-1"), None),
            "wrong-file-hash": ("MD5", 4, 16, ["Strong-Hash-Algorithm: MD5", f"File-Hash: SHA-256:{other}"], [],
                                "differs: every byte compared, but the SHA-256 of the zsync control file does not "
                                "match: it is not of the server's copy",
                                r"(?m)^the SHA-256 of the zsync control file still differs after the repair: "
                                r"comparing every byte"),
        }
        os.makedirs(folder("forms"), exist_ok=True)
        damage = [(5000, 5099), (len(data) - 100, len(data) - 1)]
        for name, (strong, rsum, strong_bytes, lines, extra, verdict, says) in forms.items():
            with self.subTest(form=name):
                with open(os.path.join(folder("forms"), name + ".bin"), "wb") as f:
                    f.write(data)
                control = zsync_forms.control_file(data, block, strong, rsum, strong_bytes, lines)
                if name == "gzip-map":  # the map's two records sit inside the header
                    head, _, table = control.partition(b"Z-Map2: 2\n")
                    control = head + b"Z-Map2: 2\n" + b"\n\n:\n\0\r\n\0" + table
                with open(os.path.join(folder("forms"), name + ".bin.zsync"), "wb") as f:
                    f.write(control)
                local = local_copy(f"form-{name}.bin", damage, content=data)
                code, out, err = run(["mend", cli.url("NGINX", f"/mend/forms/{name}.bin"), host_path(local)] + extra)
                where = f"\nstdout:\n{out}\nstderr:\n{err}"
                wrong = name == "wrong-file-hash"
                self.assertEqual(code, 1 if wrong else 0, where)
                self.assertRegex(err, rf"(?m)^using the zsync control file .*{name}\.bin\.zsync: 301 blocks of 1024 "
                                      "bytes$", where)
                self.assertEqual(out.splitlines(), ["repaired 5000-5099: 100 bytes differed",
                                                    f"repaired {len(data) - 100}-{len(data) - 1}: 100 bytes differed",
                                                    verdict], where)
                if says:
                    self.assertRegex(err, says, where)
                self.assertTrue(read_bytes(local) == data, "the local file is not the server's copy" + where)
                if not wrong:  # the blocks were checked in place: the control file and the damaged ones fetched,
                    # with the few that confirm it describes the server's copy (it says no MTime)
                    fetched = int(re.search(r"(?m)^fetched: (\d+) bytes?", err).group(1))
                    self.assertLess(fetched, len(control) + 8 * block, where)

    def test_what_was_published_for_an_earlier_copy_is_no_proof(self):
        """A control file and a SHA-256 made from an earlier copy of the same size (every block's first
        byte differs, made an hour before), and a local file that is that earlier copy: it matches what
        was published, but a few blocks (or probes) of the server's copy do not, so that is not taken as
        proof; the mend goes on sampling, which finds the copy differs throughout, and mends it."""
        earlier = earlier_copy()
        for name, says in [("earlier-zsync", r"the zsync control file .*mend\.bin\.zsync cannot be used, so it is not: "
                                             r"the server's block 0 \(bytes 0-2047\) is not the one it describes"),
                           ("earlier-sha256", r"the SHA-256 from .*mend\.bin\.sha256 does not describe the server's "
                                              r"copy, so it is not taken as proof: the server's bytes 0-4095 differ")]:
            with self.subTest(name=name):
                local = local_copy(f"{name}.bin", content=earlier)
                code, out, err = run(["mend", cli.url("NGINX", f"/mend/{name}/mend.bin"), host_path(local)])
                self.assertEqual(code, 0, err)
                self.assertRegex(err, "(?m)^" + says)
                self.assertEqual(out.splitlines()[-1], SAMPLED.format(probe_count(SIZE)), err)
                self.assertTrue(read_bytes(local) == served())

    def test_published_files_far_too_long_are_passed_over_unless_named(self):
        local = local_copy("oversized.bin", [(1 * M + 10, 1 * M + 19)])
        code, out, err = run(["mend", cli.url("NGINX", "/mend/oversized/mend.bin"), host_path(local)])
        self.assertEqual(code, 0, err)
        for name in (r"the zsync control file .*/mend\.bin\.zsync", r".*/SHA256SUMS"):
            self.assertRegex(err, rf"(?m)^{name} cannot be used, so it is not: .* is longer than \d+ bytes")
        self.assertEqual(out.splitlines(), [f"repaired {M + 10}-{M + 19}: 10 bytes differed",
                                            SAMPLED.format(probe_count(SIZE))])
        code, out, err = run(["mend", address("nothing"), host_path(local), "--zsync",
                              cli.url("NGINX", "/mend/oversized/mend.bin.zsync")])
        self.assertEqual((code, out), (2, ""), err)
        self.assertRegex(err, r"(?m)^tessaly-cli: the zsync control file .* cannot be used: .* is longer than")

    def test_a_dry_run_writes_nothing(self):
        damage = [(300 * BLOCK, 301 * BLOCK - 1), (3600000, 5399999)]
        for source, lines in [
                ("zsync", [f"damaged {300 * BLOCK}-{301 * BLOCK - 1} (about 2 KiB)",
                           f"damaged {1757 * BLOCK}-{2637 * BLOCK - 1} (about 1.7 MiB)"]),
                ("full", [f"damaged {300 * BLOCK}-{301 * BLOCK - 1}: 2048 bytes differ",
                          "damaged 3600000-5399999: 1800000 bytes differ"])]:
            with self.subTest(source=source):
                local = local_copy(f"dry-{source}.bin", damage, size=SIZE - 1000)
                before = read_bytes(local)
                code, out, err = run(arguments_for(source, local, ["--dry-run"]))
                self.assertEqual(code, 1, err)
                self.assertEqual(out.splitlines(), lines + [f"missing {SIZE - 1000}-{SIZE - 1}: 1000 bytes",
                                                            "damaged: 3 stretches found; nothing was written (dry run)"])
                self.assertTrue(read_bytes(local) == before)
        # Sampling narrows the long stretch's edges to within a probe's length.
        local = local_copy("dry-sampled.bin", damage)
        code, out, err = run(arguments_for("nothing", local, ["--dry-run"]))
        self.assertEqual(code, 1, err)
        first, last = map(int, re.match(r"damaged (\d+)-(\d+) ", out).groups())
        self.assertTrue(3600000 - LENGTH < first <= 3600000 and 5399999 <= last < 5399999 + LENGTH, out)
        code, out, err = run(arguments_for("zsync", local_copy("dry-clean.bin"), ["--dry-run"]))
        self.assertEqual((code, out.splitlines()), (0, [ZSYNC_VERDICT]), err)

    def test_full_fetches_each_byte_once_however_much_differs(self):
        """Every byte differs: each piece's differing bytes are written from the answer that compared
        them, so the file is fetched once (the size's first byte aside), on every connection."""
        local = local_copy("all-differ.bin", [(0, SIZE - 1)])
        code, out, err = run(arguments_for("full", local, ["--json", "--jobs", "4"]))
        self.assertEqual(code, 0, err)
        mend = json.loads(out.splitlines()[-1])["mend"]
        self.assertEqual((mend["verdict"], mend["every_byte_compared"]), ("verified", True))
        self.assertLessEqual(mend["bytes_fetched"], SIZE + 1)
        self.assertTrue(read_bytes(local) == served())

    def test_hostile_servers(self):
        """Answers a mend must not take at their word: a copy with no validator that is swapped for
        another after the size's answer (every byte compared, but it cannot claim more than that), an
        empty whole file given for a range (no size to cut to), and a first answer that says the copy
        is empty where the next says otherwise (a cut is confirmed first, and the change stops it)."""
        sample = cli.sample()
        key = f"hostile-{os.getpid()}"
        # name: (path, extra arguments, exit status, last line of the standard output, stderr pattern,
        #        whether the file is left as it was)
        rows = {
            "no validator, the copy swapped": (f"/swap/{key}/1/files/sample.bin", ["--full", "--jobs", "1"], 0,
                                               r"^compared: every byte compared, but the server's copy has no "
                                               r"validator: a change during the mend cannot be ruled out$",
                                               r"(?m)^the server gives no validator for its copy", False),
            "an empty whole file for a range": ("/empty-200/files/sample.bin", ["--truncate"], 1,
                                                r"^differs: the local file holds 4194304 bytes more",
                                                r"(?m)^the server answered a request for a range with a whole file "
                                                r"of no bytes \(200\), which is no size to cut the local file to$",
                                                True),
            "a server that serves only two connections": ("/two-connections/files/sample.bin", [], 0,
                                                          r"^sampled: 5 probes agree",
                                                          r"(?m)^the server did not serve connection \d of 4", False),
            "a first answer of no bytes": (f"/first-empty/{key}-first/files/sample.bin", ["--truncate"], 2, None,
                                           r"(?m)^tessaly-cli: the server's copy changed during the mend \(it held 0 "
                                           r"bytes, now 4194304\)", True),
        }
        for name, (path, extra, status, last, says, unchanged) in rows.items():
            with self.subTest(name=name):
                local = local_copy(f"hostile-{name.replace(' ', '-').replace(',', '')}.bin", [(1000, 1009)],
                                   content=sample)
                before = read_bytes(local)
                code, out, err = run(["mend", cli.url("FAULT", path), host_path(local)] + extra)
                self.assertEqual(code, status, f"stdout:\n{out}\nstderr:\n{err}")
                if last:
                    self.assertRegex(out.splitlines()[-1], last)
                self.assertRegex(err, says)
                if unchanged:
                    self.assertTrue(read_bytes(local) == before, "the file was changed")

    def test_a_file_cut_by_another_program_while_its_tail_is_appended(self):
        """The tail comes a MiB at a time, slowly; once the first has been written, another program
        cuts the file. The mend stops before it writes past the new end (a hole of zeros), exit 2."""
        sample = cli.sample()
        local = local_copy("cut-meanwhile.bin", size=M, content=sample)
        proc = subprocess.Popen(cli.Setup.program + ["mend", cli.url("FAULT", "/slow/300/files/sample.bin"),
                                                     host_path(local), "--jobs", "1"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        cli.wait_for(lambda: os.path.getsize(local) > M or proc.poll() is not None)
        os.truncate(local, 0)
        out, err = proc.communicate(timeout=cli.GIVE_UP)
        self.assertEqual(proc.returncode, 2, err)
        self.assertRegex(err.decode(), r"(?m)^tessaly-cli: the local file .* another program changed it")
        self.assertEqual(os.path.getsize(local), 0, "bytes were written past the end another program set")

    def test_json_lines(self):
        local = local_copy("json.bin", [(100, 109)], size=SIZE - 10)
        code, out, err = run(arguments_for("zsync", local, ["--json"]))
        self.assertEqual(code, 0, err)
        objects = [json.loads(line) for line in out.splitlines()]
        self.assertEqual(objects[:2], [
            {"stretch": {"action": "repaired", "first": 100, "last": 109, "length": 10, "differing": 10}},
            {"stretch": {"action": "appended", "first": SIZE - 10, "last": SIZE - 1, "length": 10}}])
        mend = objects[2]["mend"]
        self.assertEqual((mend["source"], mend["verdict"], mend["text"]), ("zsync", "verified", ZSYNC_VERDICT))
        self.assertEqual(mend["digests"], [{"name": "SHA-1 of the zsync control file", "matches": True}])
        self.assertEqual((mend["server_size"], mend["local_size"], mend["repaired"]), (SIZE, SIZE - 10, 2))
        self.assertEqual(mend["file"], host_path(local))
        self.assertGreater(mend["bytes_fetched"], 2 * BLOCK)
        self.assertNotIn("fetched:", err, "the text summary stays out of the JSON run")

    def test_the_servers_copy_changes_mid_mend(self):
        """One connection, so the requests come in order: the first 64 damaged blocks in one request
        (the fault server answers a request for several ranges with the whole file, which the mend
        does not read: it asks for one range a request from then on; the answer's head says the
        size), then one by one, and written; then the copy's ETag changes. The mend stops: the first
        64 stretches are said and written, the last six are as they were."""
        sample = cli.sample()
        damage = [(offset, offset + 9) for offset in range(100000, 100000 + 70 * 3 * BLOCK, 3 * BLOCK)]
        local = local_copy("etag.bin", damage, content=sample)
        # A control file whose URL line is the address mended from: no other place to fetch from.
        address = cli.url("FAULT", f"/etag/mend-{os.getpid()}/65/files/sample.bin")
        os.makedirs(folder("etag"), exist_ok=True)
        zsyncmake(os.path.join(peer("SERVED_DIR"), "files", "sample.bin"), os.path.join(folder("etag"), "sample.bin.zsync"),
                  address)
        control = cli.url("NGINX", "/mend/etag/sample.bin.zsync")
        code, out, err = run(["mend", address, host_path(local), "--zsync", control, "--jobs", "1"])
        self.assertEqual(code, 2, err)
        self.assertRegex(err, r"(?m)^the server does not answer a request for several ranges with them: one range a "
                              r"request$")
        self.assertEqual(out.splitlines(), [f"repaired {first}-{last}: 10 bytes differed" for first, last in damage[:64]])
        self.assertRegex(err, r"(?m)^tessaly-cli: the server's copy changed during the mend \(its ETag was")
        after = bytearray(read_bytes(local))
        expected_bytes = bytearray(sample)
        for first, last in damage[64:]:
            for i in range(first, last + 1):
                expected_bytes[i] ^= 0xFF
        self.assertTrue(after == expected_bytes)

    def test_killed_mid_mend(self):
        """Killed while the stretches come in, slowly, the mend leaves every byte either as it was or
        as the server has it; a second mend finishes the job. One connection; the fault server
        answers one range a request, each after a pause, and a request holds at most 64 ranges: of
        the hundred damaged blocks, the first 64 come and are written long before the others."""
        sample = cli.sample()
        damage = [(offset, offset + 9) for offset in range(50000, 50000 + 100 * 3 * BLOCK, 3 * BLOCK)]
        local = local_copy("killed.bin", damage, size=len(sample) - 200000, content=sample)
        before = read_bytes(local)
        control = cli.url("NGINX", "/mend/sample/sample.bin.zsync")
        proc = subprocess.Popen(cli.Setup.program + ["mend", cli.url("FAULT", "/slow/30/files/sample.bin"),
                                                     host_path(local), "--zsync", control, "--jobs", "1"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        first = proc.stdout.readline().decode()
        proc.send_signal(signal.SIGKILL)
        proc.wait(timeout=cli.GIVE_UP)
        proc.stdout.close()
        proc.stderr.close()
        self.assertTrue(first.startswith("repaired "), first)
        after = read_bytes(local)
        time.sleep(1)  # a few of the slow server's answers
        self.assertTrue(read_bytes(local) == after, "the file still changes after the kill")
        self.assertTrue(len(before) <= len(after) <= len(sample))
        changed = sum(1 for i in range(len(before)) if after[i] != before[i])
        self.assertGreater(changed, 0, "nothing was written before the kill")
        self.assertLess(changed, sum(last - first + 1 for first, last in damage), "the mend ended before the kill")
        for i in range(len(after)):
            if after[i] != sample[i] and (i >= len(before) or after[i] != before[i]):
                self.fail(f"byte {i} is neither as it was nor as the server has it")
        code, out, err = run(["mend", cli.url("NGINX", "/files/sample.bin"), host_path(local), "--zsync", control])
        self.assertEqual(code, 0, err)
        self.assertEqual(out.splitlines()[-1], ZSYNC_VERDICT)
        self.assertTrue(read_bytes(local) == sample)


def add_table():
    for source in SOURCES:
        for pattern in PATTERNS:
            method = lambda self, source=source, pattern=pattern: self.run_pattern(source, pattern)
            setattr(Mend, f"test_pattern {source}: {pattern}", method)


if __name__ == "__main__":
    cli.run_suite(add_table)
