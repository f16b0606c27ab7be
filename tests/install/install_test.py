#!/usr/bin/env python3
"""Installs the build into a folder of its own and looks at what a user gets: both programs in
bin/, a desktop entry the desktop accepts, naming a program and an icon that are installed, the
icon the window shows, and a manual page that man(1) renders without a warning.

  install_test.py CMAKE BUILD_DIR PREFIX ICON_CPP
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest
import zlib

CMAKE, BUILD, PREFIX, ICON_CPP = sys.argv[1:5]


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def decode_png(data):
    """(width, height, rows of RGBA tuples) of an 8-bit RGBA PNG, its chunks' CRCs checked."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    position, chunks = 8, {}
    while position < len(data):
        length, = struct.unpack(">I", data[position:position + 4])
        kind, body = data[position + 4:position + 8], data[position + 8:position + 8 + length]
        crc, = struct.unpack(">I", data[position + 8 + length:position + 12 + length])
        assert zlib.crc32(kind + body) == crc, f"bad CRC in {kind}"
        chunks[kind] = chunks.get(kind, b"") + body
        position += 12 + length
    width, height, depth, colour = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    assert (depth, colour) == (8, 6), "not 8-bit RGBA"
    raw = zlib.decompress(chunks[b"IDAT"])
    stride = 1 + 4 * width
    rows = []
    for y in range(height):
        line = raw[y * stride:(y + 1) * stride]
        assert line[0] == 0, "filtered rows are not expected"
        rows.append([tuple(line[1 + 4 * x:5 + 4 * x]) for x in range(width)])
    return width, height, rows


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(PREFIX, ignore_errors=True)
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", PREFIX], check=True, stdout=subprocess.DEVNULL)

    def path(self, *parts):
        return os.path.join(PREFIX, *parts)

    def test_programs_in_bin(self):
        for program in ("tessaly", "tessaly-cli"):
            self.assertTrue(os.access(self.path("bin", program), os.X_OK), program)
        version = subprocess.run([self.path("bin", "tessaly-cli"), "--version"], capture_output=True, text=True)
        self.assertRegex(version.stdout, r"^tessaly-cli \d+\.\d+\.\d+\n$")

    def test_desktop_entry(self):
        entry = self.path("share", "applications", "tessaly.desktop")
        checked = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))
        fields = dict(line.split("=", 1) for line in read_text(entry).splitlines() if "=" in line)
        self.assertTrue(os.access(self.path("bin", fields["Exec"].split()[0]), os.X_OK))
        self.assertTrue(os.path.exists(self.path("share", "icons", "hicolor", "32x32", "apps", fields["Icon"] + ".png")))

    def test_icon_is_the_windows_picture(self):
        with open(self.path("share", "icons", "hicolor", "32x32", "apps", "tessaly.png"), "rb") as f:
            width, height, rows = decode_png(f.read())
        self.assertEqual((width, height), (32, 32))
        source = read_text(ICON_CPP)
        strings = re.findall(r'"([^"]*)"', source.split("kIconXpm[] = {", 1)[1].split("};", 1)[0])
        colours = {line[0]: line.split()[-1] for line in strings[1:9]}
        for y, row in enumerate(strings[9:41]):
            for x, key in enumerate(row):
                value = colours[key]
                expected = (0, 0, 0, 0) if value == "None" else tuple(bytes.fromhex(value[1:])) + (255,)
                self.assertEqual(rows[y][x], expected, f"pixel {x},{y}")

    def test_manual_page(self):
        page = self.path("share", "man", "man1", "tessaly-cli.1")
        checked = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", page], capture_output=True, text=True)
        self.assertEqual((checked.returncode, checked.stderr), (0, ""))
        text = subprocess.run(["groff", "-man", "-Tutf8", page], capture_output=True, text=True,
                              env=dict(os.environ, LC_ALL="C.UTF-8")).stdout
        text = re.sub(r".\x08", "", text)  # overstrikes for bold and underline
        for section in ("NAME", "SYNOPSIS", "COMMANDS", "OPTIONS", "OUTPUT", "EXIT STATUS", "EXAMPLES"):
            self.assertRegex(text, rf"(?m)^{section}$")
        for option in ("--from", "--step", "--length", "--to", "--whole", "--start", "--connect-to", "--jobs",
                       "--timeout", "--no-keep-alive", "--json", "--quiet", "--version"):
            self.assertIn(option, text)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + ["-v"])
