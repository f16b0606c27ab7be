#!/usr/bin/env python3
"""Many files at once as a user runs them: tessaly-cli mend URL/ DIR and check URL/ DIR (or
tessaly-cli.exe under Wine) as a process against nginx serving folders of files. One table: a local
folder holding intact, damaged, missing, cut-short and longer copies (and one in a subfolder), each
listed by the SHA256SUMS the server publishes, by its SHA512SUMS, by a metalink of the files on the
server (--list URL), by --list in sha256sum's format and by --list of plain names; mended, then
checked. Then names in a list that would leave the
folder, the shards of one list, and the exit status over mixed outcomes.

  folder_test.py PEERS_ENV SCRATCH_DIR [--windows] PROGRAM [ARGUMENT...] [-- UNITTEST_ARGUMENT...]

The arguments are those of cli_test.py, whose helpers this uses.
"""
import hashlib
import json
import xml.sax.saxutils
import os
import random
import re
import shutil
import signal
import subprocess
import unittest

import cli_test as cli
from cli_test import K, M, host_path, peer, read_bytes, run

# Not a whole number of probes: the sampling's probes are at 0, 1M and the last 4K.
SIZE = 2 * M + 777
STEP, LENGTH = M, 4 * K
AT_A_PROBE = M + 100       # damage the sampling finds
BETWEEN_PROBES = M + M // 2  # damage only a digest or a full comparison finds
SHORT = 700000
PIECE = 256 * K  # the metalink's pieces
EXTRA = 5000

# name: what the local copy is ("intact", "damaged", "between", "missing", "short", "longer")
FILES = {
    "intact.img": "intact",
    "damaged.img": "damaged",
    "between.img": "between",
    "missing.img": "missing",
    "short.img": "short",
    "longer.img": "longer",
    "sub/deep.img": "missing",
    "other/deep.img": "between",  # a name whose last part another name has too
    "with space \u00e9.img": "intact",
}
# How the files are listed: by what the server publishes in the folder, or by --list.
SOURCES = ("sums", "sha512", "metalink", "list", "names")


def content(name):
    return random.Random(name).randbytes(SIZE)


def served_folder(source):
    return os.path.join(peer("SERVED_DIR"), "folder", source)


def folder_url(source):
    return cli.url("NGINX", f"/folder/{source}/")


def sums(algorithm, names=FILES):
    return "".join(f"{getattr(hashlib, algorithm)(content(n)).hexdigest()}  {n}\n" for n in names)


def publish():
    """The served folders: the same files in each, with what each source needs beside them."""
    shutil.rmtree(os.path.join(peer("SERVED_DIR"), "folder"), ignore_errors=True)
    for source in SOURCES + ("hostile",):
        for name in FILES:
            path = os.path.join(served_folder(source), name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content(name))
    with open(os.path.join(served_folder("sums"), "SHA256SUMS"), "w", encoding="utf-8") as f:
        f.write(sums("sha256"))
    with open(os.path.join(served_folder("sha512"), "SHA512SUMS"), "w", encoding="utf-8") as f:
        f.write(sums("sha512"))
    # A metalink of the files (RFC 5854): each one's size, SHA-256 and 256 KiB pieces, and where it
    # is.
    def pieces(data):
        return "".join(f"      <hash>{hashlib.sha256(data[i:i + PIECE]).hexdigest()}</hash>\n"
                       for i in range(0, len(data), PIECE))
    entries = "".join(
        f'  <file name={xml.sax.saxutils.quoteattr(n)}>\n    <size>{SIZE}</size>\n'
        f'    <hash type="sha-256">{hashlib.sha256(content(n)).hexdigest()}</hash>\n'
        f'    <pieces length="{PIECE}" type="sha-256">\n{pieces(content(n))}    </pieces>\n'
        f'    <url priority="1">{xml.sax.saxutils.escape(folder_url("metalink") + n)}</url>\n  </file>\n'
        for n in FILES)
    with open(os.path.join(served_folder("metalink"), "files.meta4"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<metalink xmlns="urn:ietf:params:xml:ns:metalink">\n' +
                entries + "</metalink>\n")
    # What a list that leads outside would write over, if it were followed.
    for name in ("link.img", "out/secret.img", "outside.img", "inside.img", "built.img"):
        path = os.path.join(served_folder("hostile"), name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content(name))


def local_folder(case):
    """A fresh local folder with each file as FILES says."""
    folder = os.path.join(cli.Setup.scratch, case, "local")
    shutil.rmtree(os.path.dirname(folder), ignore_errors=True)
    os.makedirs(folder)
    for name, kind in FILES.items():
        if kind == "missing":
            continue
        data = bytearray(content(name))
        if kind == "damaged":
            data[AT_A_PROBE:AT_A_PROBE + 10] = bytes(b ^ 0xFF for b in data[AT_A_PROBE:AT_A_PROBE + 10])
        elif kind == "between":
            data[BETWEEN_PROBES] ^= 1
        elif kind == "short":
            data = data[:SHORT]
        elif kind == "longer":
            data += b"\0" * EXTRA
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return folder


def list_file(case, text):
    path = os.path.join(cli.Setup.scratch, case, "list.txt")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def arguments(command, source, case, extra=()):
    """The command line for a source; the local folder is made fresh."""
    folder = local_folder(case)
    words = [command, folder_url(source), host_path(folder)]
    if source == "list":
        words += ["--list", host_path(list_file(case, sums("sha256")))]
    elif source == "metalink":
        words += ["--list", folder_url("metalink") + "files.meta4"]
    elif source == "names":
        words += ["--list", host_path(list_file(case, "".join(n + "\n" for n in FILES)))]
    return words + list(extra), folder


PROBES = len(cli.probes(0, STEP, LENGTH, SIZE))
SHORT_PROBES = len(cli.probes(0, STEP, LENGTH, SHORT))
LONGER = f"the local file holds {EXTRA} bytes more than the server's copy and was left alone (--truncate cuts them)"


def expected_mend(source, name):
    """(line, whether the file ends as the server's copy)."""
    kind = FILES[name]
    proven = source != "names"
    digest = "SHA-512" if source == "sha512" else "SHA-256"
    if kind == "intact":
        return (f"verified {name}" if proven else
                f"sampled {name}: {PROBES} probes agree, nothing published proves it"), True
    if kind in ("damaged", "between"):
        if kind == "between" and not proven:
            return f"sampled {name}: {PROBES} probes agree, nothing published proves it", False
        return f"mended {name}: 1 stretch" + ("" if proven else " (sampled, not verified)"), True
    if kind == "missing":
        return (f"verified {name} (downloaded)" if proven else
                f"downloaded {name} (nothing published proves it)"), True
    if kind == "short":
        return (f"mended {name}: the missing {SIZE - SHORT} bytes appended" +
                ("" if proven else " (sampled, not verified)")), True
    assert kind == "longer" and digest
    if source == "metalink":  # its size is the authority on the server's copy's, as a control file's
        return f"mended {name}: {EXTRA} bytes past the end cut", True
    return f"differs {name}: {LONGER}", False


def expected_check(source, name):
    kind = FILES[name]
    proven = source != "names"
    digest = "SHA-512" if source == "sha512" else "SHA-256"
    if kind == "intact":
        return f"verified {name}" if proven else f"sampled {name}: {PROBES} probes agree, nothing published proves it"
    if source == "metalink" and kind in ("damaged", "between"):
        return f"damaged {name}: 1 damaged stretch"  # its pieces say where
    if kind == "damaged":
        # The mend knows a SHA-256 itself and hashes the file first; a SHA-512 is the folder's to check,
        # and only when the mend found nothing.
        return f"damaged {name}: 1 damaged stretch" + (", the SHA-256 does not match" if digest == "SHA-256" and proven
                                                      else "")
    if kind == "between":
        return f"damaged {name}: the {digest} does not match" if proven else \
            f"sampled {name}: {PROBES} probes agree, nothing published proves it"
    if kind == "missing":
        return f"missing {name}"
    if kind == "short":
        return f"damaged {name}: the last {SIZE - SHORT} bytes missing"
    if source == "metalink":
        return f"damaged {name}: {EXTRA} bytes past the end of the server's copy"
    return f"differs {name}: {LONGER}"


def summary(lines):
    """The summary line the per-file lines make: '8 files: 2 verified, ...' in the outcomes' order."""
    order = ["verified", "sampled", "compared", "mended", "downloaded", "differs", "damaged", "missing", "failed", "refused"]
    counts = {}
    for line in lines:
        outcome = line.split(" ", 1)[0]
        if line.endswith("(downloaded)"):
            outcome = "downloaded"
        counts[outcome] = counts.get(outcome, 0) + 1
    text = f"{len(lines)} file{'s' if len(lines) != 1 else ''}"
    parts = [f"{counts[o]} {o}" for o in order if o in counts]
    return text + (": " + ", ".join(parts) if parts else "")


def status(lines):
    outcomes = {line.split(" ", 1)[0] for line in lines}
    if outcomes & {"failed", "refused"}:
        return 2
    if outcomes & {"differs", "damaged", "missing"}:
        return 1
    return 0


class Folder(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        publish()

    def check_lines(self, code, out, err, lines):
        where = f"\nstdout:\n{out}\nstderr:\n{err}"
        out_lines = out.splitlines()
        self.assertEqual(sorted(out_lines[:-1]), sorted(lines), where)
        self.assertEqual(out_lines[-1:], [summary(lines)], where)
        self.assertEqual(code, status(lines), where)
        self.assertRegex(err, r"(?m)^fetched: \d+ bytes?.* in \d+\.\d\d s$", where)

    def run_mend(self, source):
        words, folder = arguments("mend", source, f"mend-{source}")
        code, out, err = run(words)
        expected = [expected_mend(source, name) for name in FILES]
        self.check_lines(code, out, err, [line for line, _ in expected])
        for name, (_, whole) in zip(FILES, expected):
            path = os.path.join(folder, name)
            if whole:
                self.assertTrue(read_bytes(path) == content(name), f"{name} is not the server's copy")
        # The metalink's pieces find the damage between probes where they are, with no comparison of
        # every byte.
        if source == "metalink":
            self.assertNotIn("comparing every byte", err)
        # A second run finds every file as the server has it, but the longer one (which a metalink's
        # size cuts) and (with nothing published) the one damaged between probes.
        code, out, err = run(words)
        again = [line for line in out.splitlines()[:-1] if not line.startswith(("verified ", "sampled "))]
        self.assertEqual(again, [] if source == "metalink" else [f"differs longer.img: {LONGER}"], out + err)

    def run_check(self, source):
        words, folder = arguments("check", source, f"check-{source}")
        before = {name: read_bytes(os.path.join(folder, name)) for name in FILES if FILES[name] != "missing"}
        code, out, err = run(words)
        self.check_lines(code, out, err, [expected_check(source, name) for name in FILES])
        for name, data in before.items():
            self.assertTrue(read_bytes(os.path.join(folder, name)) == data, f"the check wrote {name}")
        self.assertFalse(os.path.exists(os.path.join(folder, "missing.img")))
        self.assertFalse(os.path.exists(os.path.join(folder, "sub")))
        # A check and the mend's dry run are one thing.
        words[0] = "mend"
        dry_code, dry_out, _ = run(words + ["--dry-run"])
        self.assertEqual((dry_code, sorted(dry_out.splitlines())), (code, sorted(out.splitlines())))

    def test_json_gives_an_object_per_file_and_the_summary(self):
        words, folder = arguments("mend", "sums", "json", ["--json"])
        code, out, err = run(words)
        objects = [json.loads(line) for line in out.splitlines()]
        files = {o["file"]["name"]: o["file"] for o in objects[:-1]}
        self.assertEqual(set(files), set(FILES), out)
        self.assertEqual(files["intact.img"]["outcome"], "verified")
        self.assertEqual(files["intact.img"]["bytes_fetched"], 0)
        self.assertEqual(files["missing.img"]["outcome"], "downloaded")
        # The download, and the answers that said no control file is published for it.
        self.assertGreaterEqual(files["missing.img"]["bytes_fetched"], SIZE)
        self.assertLess(files["missing.img"]["bytes_fetched"], SIZE + 4 * K)
        self.assertEqual([s["action"] for s in files["damaged.img"]["stretches"]], ["repaired"])
        self.assertEqual(files["longer.img"]["outcome"], "differs")
        done = objects[-1]["summary"]
        self.assertEqual((done["files"], done["listed"], done["dry_run"]), (len(FILES), len(FILES), False))
        self.assertEqual(done["outcomes"]["verified"], 2)
        self.assertEqual(code, 1)

    def test_names_that_would_leave_the_folder_are_refused_and_skipped(self):
        case = os.path.join(cli.Setup.scratch, "hostile")
        shutil.rmtree(case, ignore_errors=True)
        folder = os.path.join(case, "local")
        outside = os.path.join(case, "outside")
        os.makedirs(folder)
        os.makedirs(outside)
        secrets = {}
        for name in ("target.img", "secret.img"):
            with open(os.path.join(outside, name), "wb") as f:
                f.write(b"not the server's" * 100)
            secrets[name] = read_bytes(os.path.join(outside, name))
        os.symlink(os.path.join(outside, "target.img"), os.path.join(folder, "link.img"))
        os.symlink(outside, os.path.join(folder, "out"))
        os.symlink(os.path.join(outside, "nothing.img"), os.path.join(folder, "dangling.img"))
        # A missing file is built beside its place first: that file must not lead out either.
        os.symlink(os.path.join(outside, "secret.img"), os.path.join(folder, "built.img.tessaly-part"))
        os.makedirs(os.path.join(folder, "real"))
        with open(os.path.join(folder, "real", "inside.img"), "wb") as f:
            f.write(content("inside.img"))
        os.symlink(os.path.join("real", "inside.img"), os.path.join(folder, "inside.img"))
        with open(os.path.join(folder, "intact.img"), "wb") as f:
            f.write(content("intact.img"))
        listed = ["../outside.img", "/etc/passwd", "sub/../../outside.img", "link.img", "out/secret.img",
                  "dangling.img", "intact.img", "inside.img", "built.img"]
        text = "".join(f"{hashlib.sha256(content(n)).hexdigest()}  {n}\n" for n in listed)
        code, out, err = run(["mend", folder_url("hostile"), host_path(folder),
                              "--list", host_path(list_file("hostile", text))])
        lines = sorted(out.splitlines()[:-1])
        where = f"\nstdout:\n{out}\nstderr:\n{err}"
        self.assertEqual(code, 2, where)
        resolved = os.path.realpath(outside)
        self.assertEqual(lines, sorted([
            "refused ../outside.img: it leads out of the folder (a \"..\" part)",
            "refused /etc/passwd: it is an absolute path",
            "refused sub/../../outside.img: it leads out of the folder (a \"..\" part)",
            f"refused link.img: it leads outside the folder, to {host_path(os.path.join(resolved, 'target.img'))}",
            f"refused out/secret.img: its folder out leads outside the folder, to {host_path(resolved)}",
            "refused built.img: the file it is built in, built.img.tessaly-part: it leads outside the folder, to "
            f"{host_path(os.path.join(resolved, 'secret.img'))}",
            # Wine says a POSIX link that leads nowhere is not there, so its file is mended as one
            # that is missing, which fails as the server has none; nothing is made through the link.
            "failed dangling.img: the server answered \"HTTP/1.1 404 Not Found\" to a request for bytes 0-0"
            if cli.Setup.windows else "refused dangling.img: it is a link that leads nowhere",
            "verified intact.img",
            "verified inside.img",  # a link that leads to a file inside the folder
        ]), where)
        for name, data in secrets.items():
            self.assertTrue(read_bytes(os.path.join(outside, name)) == data, f"{name} outside was written")
        self.assertFalse(os.path.exists(os.path.join(outside, "nothing.img")))
        self.assertFalse(os.path.exists(os.path.join(case, "outside.img")))

    def test_shards_take_each_file_once_and_exit_as_the_whole_would(self):
        words, _ = arguments("check", "sums", "shards")
        code, out, _ = run(words + ["--json"])
        whole = {o["file"]["name"]: o["file"]["text"] for o in map(json.loads, out.splitlines()[:-1])}
        taken = []
        for k in (1, 2, 3):
            code, out, err = run(words + ["--shard", f"{k}/3", "--json"])
            objects = [json.loads(line) for line in out.splitlines()]
            names = [o["file"]["name"] for o in objects[:-1]]
            # Every third file of the names' byte order, from the k-th.
            self.assertEqual(sorted(names), sorted(FILES, key=lambda n: n.encode())[k - 1::3], out + err)
            lines = [o["file"]["text"] for o in objects[:-1]]
            self.assertEqual(sorted(lines), sorted(whole[n] for n in names))
            self.assertEqual(code, status(lines), out + err)
            done = objects[-1]["summary"]
            self.assertEqual((done["shard"], done["shards"], done["files"], done["listed"]),
                             (k, 3, len(names), len(FILES)))
            taken += names
        self.assertEqual(sorted(taken), sorted(FILES))

    def test_the_exit_status_is_over_every_file(self):
        # the names listed, the served folder (names: nothing published beside the files), more
        # arguments, the exit status
        table = [
            (["intact.img"], "sums", [], 0),
            (["intact.img", "with space \u00e9.img", "missing.img"], "sums", [], 0),
            (["intact.img", "longer.img"], "sums", [], 1),
            (["intact.img", "longer.img", "gone.img"], "sums", [], 2),  # the server has no gone.img
            (["intact.img", "../x.img"], "sums", [], 2),
            (["gone.img"], "sums", [], 2),
            (["nowhere.img"], "sums", [], 2),  # on neither side: nothing is left behind
            (["intact.img"], "names", [], 0),  # sampled clean
            (["intact.img"], "names", ["--require-proof"], 1),
            (["intact.img", "missing.img"], "sums", ["--require-proof"], 0),
        ]
        for number, (names, served, extra, expected) in enumerate(table):
            with self.subTest(names=names, served=served, extra=extra):
                case = f"status-{number}"
                folder = local_folder(case)
                with open(os.path.join(folder, "gone.img"), "wb") as f:
                    f.write(b"local only")
                words = ["mend", folder_url(served), host_path(folder),
                         "--list", host_path(list_file(case, "".join(n + "\n" for n in names)))] + extra
                code, out, err = run(words)
                self.assertEqual(code, expected, out + err)
                left = [n for n in os.listdir(folder) if n.endswith(".tessaly-part") or n == "nowhere.img"]
                self.assertEqual(left, [], out + err)
                if "gone.img" in names:
                    self.assertRegex(out, r"(?m)^failed gone\.img: .*404", out + err)
                    self.assertEqual(read_bytes(os.path.join(folder, "gone.img")), b"local only")

    def test_ctrl_c_says_how_many_files_ended(self):
        # Under Wine a SIGINT reaches the program as the console's Ctrl-C. The fault server answers
        # slowly, with sample.bin's bytes for any name. One mend at a time: first other.img, missing
        # here, is fetched and found not to be what the list says; then sample.bin, damaged, is
        # still being mended when Ctrl-C comes.
        folder = os.path.join(cli.Setup.scratch, "ctrl-c")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        damaged = bytearray(cli.sample())
        damaged[M + M // 2] ^= 1
        with open(os.path.join(folder, "sample.bin"), "wb") as f:
            f.write(damaged)
        listed = f"{hashlib.sha256(cli.sample()).hexdigest()}  sample.bin\n{'0' * 64}  other.img\n"
        proc = subprocess.Popen(cli.Setup.program + ["mend", cli.url("FAULT", "/slow/300/files/"), host_path(folder),
                                                     "--jobs", "1", "--list", host_path(list_file("ctrl-c-list", listed))],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        first = proc.stdout.readline().decode()
        proc.send_signal(signal.SIGINT)
        out, err = (stream.decode("utf-8", "replace") for stream in proc.communicate(timeout=cli.GIVE_UP))
        self.assertEqual(proc.returncode, 130, err)
        self.assertTrue(first.startswith("differs other.img: "), first)
        self.assertEqual(out, "")
        self.assertEqual(err.splitlines()[-1], "tessaly-cli: the mend of the folder was stopped after 1 file of 2; every "
                         "file is as it was or as the server has it (one not here yet is built in NAME.tessaly-part), "
                         "and running the mend again finishes it", err)

    def test_a_folder_the_server_publishes_no_list_for_needs_one(self):
        folder = local_folder("no-list")
        code, out, err = run(["mend", folder_url("names"), host_path(folder)])
        self.assertEqual((code, out), (2, ""), err)
        self.assertIn("publishes no list of the files in", err)
        self.assertIn("--list FILE", err)


def add_table():
    for source in SOURCES:
        setattr(Folder, f"test_mend {source}", lambda self, source=source: self.run_mend(source))
        setattr(Folder, f"test_check {source}", lambda self, source=source: self.run_check(source))


if __name__ == "__main__":
    cli.run_suite(add_table)
