#!/usr/bin/env python3
"""Metalinks and mirrors as a user meets them: tessaly-cli mend (or tessaly-cli.exe under Wine) as a
process against nginx serving one file from several mirror folders (good ones, a corrupted copy, a
copy of another size, a slow one through limit_rate, one behind Link headers) with metalinks this
suite writes from RFC 5854, a port where nothing listens, and the fault server for the Digest and
Repr-Digest headers nginx does not send. Each case checks the lines on the standard output (the
stretches in offset order, the verdict), the exit status, what the standard error names (the
metalink used, the mirrors dropped and why) and the file afterwards.

  metalink_test.py PEERS_ENV SCRATCH_DIR [--windows] PROGRAM [ARGUMENT...] [-- UNITTEST_ARGUMENT...]

The arguments are those of cli_test.py, whose helpers this uses.
"""
import hashlib
import os
import random
import re
import shutil
import sys
import unittest

import cli_test as cli
from cli_test import K, M, host_path, peer, read_bytes, run

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import zsync_files  # noqa: E402

SIZE = 3 * M + 1234  # not a whole number of pieces
PIECE = 64 * K
VERIFIED = "verified: SHA-256 of the metalink matches"


def served():
    if not hasattr(served, "data"):
        served.data = random.Random(20270102).randbytes(SIZE)
    return served.data


def corrupted(data, every=20 * K):
    bad = bytearray(data)
    for at in range(100, len(bad), every):
        bad[at] ^= 0x5A
    return bytes(bad)


def mirrors_dir(*parts):
    return os.path.join(peer("SERVED_DIR"), "mirrors", *parts)


def address(folder, prefix="/mirrors"):
    return cli.url("NGINX", f"{prefix}/{folder}/big.bin")


def closed_address():
    return f"http://127.0.0.1:{peer('CLOSED_PORT')}/mirrors/good/big.bin"


def hashes_of(data, algorithm, length):
    return [hashlib.new(algorithm, data[at:at + length]).hexdigest() for at in range(0, len(data), length)]


def meta4(urls, data=None, name="big.bin", size=True, whole=("sha-256",), pieces=("sha-256",), length=PIECE,
          extra=""):
    """A metalink of one file, as RFC 5854 writes it: its size, whole-file hashes, pieces and urls
    (each (priority, url))."""
    data = served() if data is None else data
    names = {"sha-256": "sha256", "sha-512": "sha512", "sha-1": "sha1", "md5": "md5"}
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', '<metalink xmlns="urn:ietf:params:xml:ns:metalink">',
             f'  <file name="{name}">']
    if size:
        lines.append(f"    <size>{len(data)}</size>")
    for kind in whole:
        lines.append(f'    <hash type="{kind}">{hashlib.new(names[kind], data).hexdigest()}</hash>')
    for kind in pieces:
        lines.append(f'    <pieces length="{length}" type="{kind}">')
        lines += [f"      <hash>{h}</hash>" for h in hashes_of(data, names[kind], length)]
        lines.append("    </pieces>")
    lines += [f'    <url priority="{priority}">{url}</url>' for priority, url in urls]
    lines += [extra, "  </file>", "</metalink>", ""]
    return "\n".join(lines).encode()


def put(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


def serve_copy(folder, content=None):
    """The file in a mirror folder: a link to the good copy, or content of its own."""
    path = mirrors_dir(folder, "big.bin")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if content is None:
        os.link(mirrors_dir("good", "big.bin"), path)
    else:
        put(path, content)
    return path


def publish():
    shutil.rmtree(mirrors_dir(), ignore_errors=True)
    put(mirrors_dir("good", "big.bin"), served())
    serve_copy("good2")
    serve_copy("corrupt", corrupted(served()))
    serve_copy("corrupt2", corrupted(served(), 30 * K))
    serve_copy("short", served()[:SIZE - PIECE])


def local_copy(name, damage=(), size=None, extra=b""):
    data = bytearray(served())
    for first, last in damage:
        for i in range(first, last + 1):
            data[i] ^= 0xFF
    if size is not None:
        data = data[:size]
    path = os.path.join(cli.Setup.scratch, "files", name)
    put(path, bytes(data) + extra)
    return path


def repaired(first, last):
    count = last - first + 1
    return f"repaired {first}-{last}: {count} byte{'s' if count > 1 else ''} differed"


# name: (damaged stretches, local size or None, extra bytes, the stretch lines in order)
PATTERNS = {
    "none": ([], None, b"", []),
    "one byte": ([(1500000, 1500000)], None, b"", [repaired(1500000, 1500000)]),
    "pieces apart": ([(10, 20), (2 * M + 5, 2 * M + PIECE + 9)], None, b"",
                     [repaired(10, 20), repaired(2 * M + 5, 2 * M + PIECE + 9)]),
    "the last partial piece": ([(SIZE - 100, SIZE - 1)], None, b"", [repaired(SIZE - 100, SIZE - 1)]),
    "a shorter local file": ([(50, 50)], SIZE - 200000, b"",
                             [repaired(50, 50), f"appended {SIZE - 200000}-{SIZE - 1}: 200000 bytes"]),
    "a longer local file": ([], None, b"x" * 5000,
                            [f"cut {SIZE}-{SIZE + 4999}: 5000 bytes past the end of the server's copy"]),
    "an empty local file": ([], 0, b"", [f"appended 0-{SIZE - 1}: {SIZE} bytes"]),
}


class Metalink(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        publish()

    def mend(self, name, url, pattern="pieces apart", arguments=(), expected_code=0):
        damage, size, extra, lines = PATTERNS[pattern]
        local = local_copy(name, damage, size, extra)
        before = read_bytes(local)
        code, out, err = run(["mend", url, host_path(local)] + list(arguments))
        where = f"\nstdout:\n{out}\nstderr:\n{err}"
        self.assertEqual(code, expected_code, where)
        self.assertNotIn("\r", err)
        return local, before, out.splitlines(), err, where, lines

    def expect_mended(self, name, url, pattern="pieces apart", arguments=(), verdict=VERIFIED):
        local, _, out, err, where, lines = self.mend(name, url, pattern, arguments)
        self.assertEqual(out, lines + [verdict], where)
        self.assertTrue(read_bytes(local) == served(), "the local file is not the server's copy" + where)
        self.assertRegex(err, r"(?m)^fetched: \d+ bytes?.* in \d+\.\d\d s$", where)
        return err, where

    def test_found_beside_given_or_linked_for_each_damage_pattern(self):
        """The metalink found beside the file (URL.meta4), given as an address or a file, or named by
        a Link header of the file's answer; each damage pattern mended by its pieces. Beside a zsync
        control file too: the control file finds the damage, the metalink's digest (or its pieces,
        hashed again) proves the result with the control file's, and its mirrors share the work."""
        urls = [(1, address("beside")), (2, address("good"))]
        serve_copy("beside")
        put(mirrors_dir("beside", "big.bin.meta4"), meta4(urls))
        serve_copy("given")
        put(mirrors_dir("given", "elsewhere.meta4"), meta4(urls))
        given_file = os.path.join(cli.Setup.scratch, "given.meta4")
        put(given_file, meta4(urls))
        serve_copy("linkdir")
        put(mirrors_dir("linkdir", "linked.meta4"), meta4([(1, address("linkdir", "/linked"))]))
        for folder, whole in (("with-zsync", ("sha-256",)), ("with-zsync-pieces", ())):
            serve_copy(folder)
            zsync_files.zsyncmake(mirrors_dir(folder, "big.bin"), mirrors_dir(folder, "big.bin.zsync"), "big.bin")
            put(mirrors_dir(folder, "big.bin.meta4"), meta4([(1, address(folder)), (2, address("good"))], whole=whole))
        pieces = f": 49 SHA-256 pieces of {PIECE} bytes, 2 mirrors"
        both = "verified: SHA-1 of the zsync control file and {} of the metalink match"
        # the address mended, the arguments, the metalink used, the words after its address, the verdict
        ways = {
            "beside": (address("beside"), [], address("beside") + ".meta4", pieces, VERIFIED),
            "given as an address": (address("given"), ["--metalink", address("given").replace("big.bin", "elsewhere.meta4")],
                                    address("given").replace("big.bin", "elsewhere.meta4"), pieces, VERIFIED),
            "given as a file": (address("given"), ["--metalink", host_path(given_file)], host_path(given_file), pieces,
                                VERIFIED),
            "linked": (address("linkdir", "/linked"), [], address("linkdir", "/linked").replace("big.bin", "linked.meta4"),
                       ": 49 SHA-256 pieces of 65536 bytes, 1 mirror", VERIFIED),
            "beside a control file": (address("with-zsync"), [], address("with-zsync") + ".meta4",
                                      " to prove the result (its SHA-256) and for its 2 mirrors",
                                      both.format("SHA-256")),
            # One connection: the metalink is asked after the control file, on the same connection.
            "beside a control file, one connection": (address("with-zsync"), ["--jobs", "1"],
                                                      address("with-zsync") + ".meta4",
                                                      " to prove the result (its SHA-256) and for its 2 mirrors",
                                                      both.format("SHA-256")),
            "beside a control file, pieces alone": (address("with-zsync-pieces"), [],
                                                    address("with-zsync-pieces") + ".meta4",
                                                    " to prove the result (its SHA-256 pieces) and for its 2 mirrors",
                                                    both.format("SHA-256 pieces")),
        }
        for way, (url, arguments, used, said, verdict) in ways.items():
            for pattern in PATTERNS:
                with self.subTest(way=way, pattern=pattern):
                    err, where = self.expect_mended(f"{way}-{pattern}.bin".replace(" ", "-").replace(",", ""), url,
                                                    pattern, arguments, verdict)
                    self.assertRegex(err, f"(?m)^using the metalink {re.escape(used + said)}$", where)
                    if "control file" in way:
                        self.assertRegex(err, r"(?m)^using the zsync control file .*/big\.bin\.zsync: ", where)
                        if any(not line.startswith("cut ") for line in PATTERNS[pattern][3]):
                            self.assertIn("fetching from 2 places: the server and its mirrors", err, where)

    def test_mirrors_a_bad_one_is_dropped_and_named_with_its_reason(self):
        """One list of mirrors from the metalink, --mirror and Link headers; a corrupted, down, slow
        or other-sized one; a bad one is dropped with its reason and its pieces go to the others."""
        def folder_with(name, copy, urls):
            serve_copy(name, None if copy is None else copy)
            put(mirrors_dir(name, "big.bin.meta4"), meta4(urls))
            return address(name)
        # The good places are slowed by nginx's limit_rate, so that the bad one is surely tried.
        slowly = lambda folder: address(folder, "/slow-mirror")
        first_bad = folder_with("first-bad", corrupted(served()),
                                [(1, address("first-bad")), (2, slowly("good")), (3, slowly("good2"))])
        folder_with("down", None, [(1, closed_address()), (2, slowly("down"))])
        slow = folder_with("slow", None, [(1, slowly("slow")), (2, address("slow"))])
        folder_with("shorter", None, [(1, address("short")), (2, slowly("shorter"))])
        alone = folder_with("alone", corrupted(served()), [(1, address("alone"))])
        serve_copy("corrupt-linked", corrupted(served()))
        put(mirrors_dir("corrupt-linked", "linked.meta4"), meta4([(1, address("corrupt-linked", "/linked"))]))
        cases = {
            # the dropped mirror, words of its reason; arguments; the address mended from
            "the first mirror corrupted": (first_bad, "do not match the metalink's SHA-256 of them", [], first_bad),
            "a mirror that is down": (closed_address(), "onnect", [], slowly("down")),
            "a mirror of another size": (address("short"), f"holds {SIZE - PIECE} bytes, not the {SIZE} expected", [],
                                         slowly("shorter")),
            "a corrupted server with --mirror": (alone, "do not match", ["--mirror", slowly("good")], alone),
            "a corrupted server with a Link duplicate": (address("corrupt-linked", "/linked"), "do not match", [],
                                                        address("corrupt-linked", "/linked")),
        }
        for case, (dropped, why, arguments, url) in cases.items():
            with self.subTest(case=case):
                err, where = self.expect_mended(case.replace(" ", "-") + ".bin", url, arguments=arguments)
                self.assertRegex(err, f"(?m)^dropped the mirror {dropped} for the rest of the mend: .*{why}", where)
        with self.subTest(case="--mirror where nothing checks the bytes"):
            serve_copy("unchecked")
            local = local_copy("unchecked.bin", [(1 * M, 1 * M + 9)])
            code, out, err = run(["mend", address("unchecked"), host_path(local), "--mirror", address("good")])
            self.assertEqual(code, 0, err)
            self.assertIn("the mirrors given are not used: nothing published here checks the bytes they would send",
                          err)
            self.assertTrue(read_bytes(local) == served())
        with self.subTest(case="a slow mirror"):
            err, where = self.expect_mended("slow.bin", slow)
            self.assertNotIn("dropped", err, where)

    def test_every_mirror_failing_exits_2_with_nothing_written_from_a_failed_piece(self):
        serve_copy("all-bad", corrupted(served()))
        put(mirrors_dir("all-bad", "big.bin.meta4"),
            meta4([(1, address("all-bad")), (2, closed_address()), (3, address("corrupt2"))]))
        local, before, out, err, where, _ = self.mend("all-bad.bin", address("all-bad"), expected_code=2)
        self.assertIn("every mirror failed", err, where)
        for dropped in (address("all-bad"), closed_address(), address("corrupt2")):
            self.assertIn(f"dropped the mirror {dropped} for the rest of the mend: ", err, where)
        after = read_bytes(local)
        self.assertEqual(len(after), len(before))
        bad = [i for i in range(len(after)) if after[i] != before[i] and after[i] != served()[i]]
        self.assertEqual(bad, [], "bytes written that are neither the old ones nor the server's")

    def test_what_proves_the_result(self):
        """The whole-file SHA-256 or SHA-512 proves the result; without one every piece is hashed again;
        SHA-1 pieces are taken; MD5 proves nothing, and a metalink with nothing better leaves the
        mend to the sampling."""
        cases = {
            "SHA-256 pieces alone": (dict(whole=()), "verified: SHA-256 pieces of the metalink match"),
            "SHA-1 pieces alone": (dict(whole=(), pieces=("sha-1",)), "verified: SHA-1 pieces of the metalink match"),
            "SHA-512 and pieces": (dict(whole=("sha-512",)), "verified: SHA-512 of the metalink matches"),
            "no size": (dict(size=False), VERIFIED),
        }
        for case, (form, verdict) in cases.items():
            with self.subTest(case=case):
                folder = "proof-" + case.replace(" ", "-")
                serve_copy(folder)
                put(mirrors_dir(folder, "big.bin.meta4"), meta4([(1, address(folder))], **form))
                self.expect_mended(folder + ".bin", address(folder), verdict=verdict)
        # MD5 alone: the metalink gives its mirror, the sampling finds and repairs what its probes see.
        serve_copy("md5")
        put(mirrors_dir("md5", "big.bin.meta4"), meta4([(1, address("md5"))], whole=("md5",), pieces=("md5",)))
        local = local_copy("md5.bin", [(1 * M, 1 * M + 9)])
        code, out, err = run(["mend", address("md5"), host_path(local)])
        self.assertEqual((code, out.splitlines()[-1]), (0, "sampled: 4 probes agree; damage between probes cannot be "
                                                           "ruled out"), err)
        self.assertTrue(read_bytes(local) == served())

    def test_a_dry_run_says_the_damaged_pieces_and_writes_nothing(self):
        serve_copy("dry")
        put(mirrors_dir("dry", "big.bin.meta4"), meta4([(1, address("dry"))]))
        local, before, out, err, where, _ = self.mend("dry.bin", address("dry"), arguments=["--dry-run"],
                                                     expected_code=1)
        self.assertEqual(out, [f"damaged 0-{PIECE - 1} (about 64 KiB)",
                               f"damaged {2 * M}-{2 * M + 2 * PIECE - 1} (about 128 KiB)",
                               "damaged: 2 stretches found; nothing was written (dry run)"], where)
        self.assertTrue(read_bytes(local) == before)

    def test_hostile_or_wrong_metalinks_are_refused_with_the_reason(self):
        """Found beside the file, each is passed over with a notice (the sampling mends); named with
        --metalink, each stops the mend with exit 2."""
        ok = [(1, "http://127.0.0.1/")]
        laughs = ('<?xml version="1.0"?>\n<!DOCTYPE metalink [<!ENTITY a "aaaaaaaaaa">' +
                  "".join(f'<!ENTITY {chr(98 + i)} "{("&" + chr(97 + i) + ";") * 10}">' for i in range(9)) +
                  ']>\n<metalink xmlns="urn:ietf:params:xml:ns:metalink"><file name="big.bin"><description>&j;'
                  "</description></file></metalink>").encode()
        deep = meta4(ok, extra="<x:a xmlns:x='urn:x'>" + "<x:a>" * 40 + "</x:a>" * 41)
        wrong_count = meta4(ok).replace(b"<hash>", b"<!-- --><hash>", 1).replace(
            b"    </pieces>", b"      <hash>" + b"0" * 64 + b"</hash>\n    </pieces>", 1)
        wrong_length = meta4(ok).replace(b"<hash>", b"<hash>0", 1)
        other_size = meta4(ok, data=served()[:SIZE - 1])
        huge = b'<?xml version="1.0"?>\n<!--' + b" " * (9 * M) + b"-->\n" + meta4(ok)[22:]
        cases = {
            "entities that expand a billionfold": (laughs, "it has a document type declaration"),
            "nesting deeper than any metalink": (deep, "nested more than 32 deep"),
            "Metalink 3.0": (b'<metalink version="3.0" xmlns="http://www.metalinker.org/"><files/></metalink>',
                             "its root element is {http://www.metalinker.org/}metalink"),
            "a piece count that disagrees with the size": (wrong_count, "pieces of 65536 bytes, and its size of"),
            "a hash of the wrong length": (wrong_length, "is not 64 hexadecimal digits"),
            "another file's size": (other_size, f"it describes a file of {SIZE - 1} bytes, and the server's copy "
                                                f"holds {SIZE}"),
            "a document too long": (huge, " is longer than "),
            "another file": (meta4(ok, name="other.bin").replace(b"</metalink>", b'<file name="third"/></metalink>'),
                             "it names no file called big.bin"),
        }
        for case, (document, why) in cases.items():
            folder = "hostile-" + case.replace(" ", "-")
            serve_copy(folder)
            put(mirrors_dir(folder, "big.bin.meta4"), document)
            meta = address(folder) + ".meta4"
            with self.subTest(case=case, found="beside"):
                local = local_copy(folder + ".bin", [(1 * M, 1 * M + 9)])
                code, out, err = run(["mend", address(folder), host_path(local)])
                where = f"\nstdout:\n{out}\nstderr:\n{err}"
                self.assertEqual(code, 0, where)
                self.assertIn(f"the metalink {meta} cannot be used, so it is not: ", err, where)
                self.assertIn(why, err, where)
                self.assertTrue(out.splitlines()[-1].startswith("sampled: "), where)
                self.assertTrue(read_bytes(local) == served())
            with self.subTest(case=case, found="given"):
                local = local_copy(folder + "-given.bin", [(1 * M, 1 * M + 9)])
                before = read_bytes(local)
                code, out, err = run(["mend", address(folder), host_path(local), "--metalink", meta])
                where = f"\nstdout:\n{out}\nstderr:\n{err}"
                self.assertEqual(code, 2, where)
                self.assertIn(f"the metalink {meta} cannot be used: ", err, where)
                self.assertIn(why, err, where)
                self.assertTrue(read_bytes(local) == before)

    def test_digest_headers_are_published_sha256s(self):
        """The fault server sends the file's SHA-256 in Digest or Repr-Digest, as asked; one that is no
        SHA-256, or two that disagree, are said and not used; one of other bytes is not the file's."""
        sample = cli.sample()
        cases = {
            # KIND: (exit status, verdict, words on stderr)
            "digest": (0, "verified: SHA-256 matches", "using the SHA-256 from the server's Digest header"),
            "repr": (0, "verified: SHA-256 matches", "using the SHA-256 from the server's Repr-Digest header"),
            "both": (0, "verified: SHA-256 matches", "from the server's Digest header and its Repr-Digest header"),
            "other": (1, "differs: every byte compared, but the SHA-256 does not match: it is not of the server's copy",
                      "the SHA-256 still differs after the repair"),
            "hex": (0, "sampled: 5 probes agree; damage between probes cannot be ruled out",
                    "holds a SHA-256 that is not 32 bytes in base64, so it is not used"),
            "disagree": (0, "sampled: 5 probes agree; damage between probes cannot be ruled out",
                         "the server's digest headers name different SHA-256s, so none is used"),
        }
        for kind, (status, verdict, words) in cases.items():
            with self.subTest(kind=kind):
                damaged = bytearray(sample)
                for i in range(0, 100):
                    damaged[i] ^= 0xFF
                local = os.path.join(cli.Setup.scratch, "files", f"digest-{kind}.bin")
                put(local, bytes(damaged))
                code, out, err = run(["mend", cli.url("FAULT", f"/digest/{kind}/sample.bin"), host_path(local)])
                where = f"\nstdout:\n{out}\nstderr:\n{err}"
                self.assertEqual((code, out.splitlines()[-1]), (status, verdict), where)
                self.assertIn(words, err, where)
                self.assertTrue(read_bytes(local) == sample, where)


if __name__ == "__main__":
    cli.run_suite()
