#!/usr/bin/env python3
"""Writes the window's icon as a PNG for the desktop: the XPM picture the Qt window shows (in
src/toolkit/qt/icon.cpp), pixel for pixel, its transparent pixels transparent.

  icon_png.py ICON_CPP OUTPUT.png
"""
import re
import struct
import sys
import zlib


def read_xpm(source):
    """The XPM's rows of pixels as (red, green, blue, alpha)."""
    array = source.split("kIconXpm[] = {", 1)[1].split("};", 1)[0]
    strings = re.findall(r'"([^"]*)"', array)
    width, height, colours, per_pixel = map(int, strings[0].split())
    palette = {}
    for line in strings[1:1 + colours]:
        key, value = line[:per_pixel], line[per_pixel:].split()[-1]
        palette[key] = (0, 0, 0, 0) if value.lower() == "none" else (
            int(value[1:3], 16), int(value[3:5], 16), int(value[5:7], 16), 255)
    rows = strings[1 + colours:1 + colours + height]
    if len(rows) != height or any(len(row) != width * per_pixel for row in rows):
        raise SystemExit("icon_png.py: the XPM's rows do not match its size")
    return [[palette[row[x:x + per_pixel]] for x in range(0, len(row), per_pixel)] for row in rows]


def png(pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    height, width = len(pixels), len(pixels[0])
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8 bits, RGBA
    raw = b"".join(b"\0" + bytes(v for pixel in row for v in pixel) for row in pixels)  # no filter
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        picture = read_xpm(f.read())
    with open(sys.argv[2], "wb") as out:
        out.write(png(picture))
