#!/usr/bin/env python3
"""Writes the program's icon: 32 x 32 pixels in the 16 colours of the standard palette.

The picture is a page of data lines with one damaged (red) line and a check mark over its
corner: a file compared line by line, one stretch of it wrong.

  make_icon.py OUTPUT.ico
"""
import struct
import sys

# The 16-colour palette every Windows display has, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
    (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_GREEN, SILVER, GREY, RED, LIME, BLUE, WHITE = 0, 2, 7, 8, 9, 10, 12, 15
SIZE = 32


def draw():
    """Returns rows of palette indices, None where the icon is transparent."""
    px = [[None] * SIZE for _ in range(SIZE)]

    def fill(x0, y0, x1, y1, colour):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                px[y][x] = colour

    # The page, with its top right corner folded over.
    left, top, right, bottom, fold = 4, 1, 25, 29, 6
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            if x - (right - fold) > y - top:
                continue  # cut off by the fold
            edge = x in (left, right) or y in (top, bottom) or x - (right - fold) == y - top
            px[y][x] = BLACK if edge else WHITE
    for i in range(fold + 1):  # the folded flap
        for x in range(right - fold, right - fold + i + 1):
            px[top + i][x] = SILVER if px[top + i][x] != BLACK else BLACK
        px[top + i][right - fold + i] = BLACK
        px[top + fold][right - fold + i] = BLACK
    px[top][right - fold] = BLACK
    for y in range(top, top + fold + 1):
        px[y][right - fold] = BLACK

    # Lines of data, one of them damaged.
    for n, y in enumerate(range(5, 27, 3)):
        width = [14, 17, 12, 17, 15, 17, 10, 16][n % 8]
        start = 7
        colour = RED if n == 3 else GREY
        end = min(start + width, right - 3 if y > top + fold else right - fold - 2)
        fill(start, y, end, y + (1 if n == 3 else 0), colour)

    # The check mark over the lower right corner, outlined in black.
    stroke = [(17, 22), (18, 23), (19, 24), (20, 25), (21, 24), (22, 23), (23, 22), (24, 21), (25, 20), (26, 19),
              (27, 18), (28, 17), (29, 16)]
    body = set()
    for x, y in stroke:
        for dy in range(0, 3):
            body.add((x, y + dy))
    outline = set()
    for x, y in body:
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                if (x + dx, y + dy) not in body and 0 <= x + dx < SIZE and 0 <= y + dy < SIZE:
                    outline.add((x + dx, y + dy))
    for x, y in outline:
        px[y][x] = BLACK
    for x, y in body:
        px[y][x] = LIME if y - (25 - abs(x - 20)) < 1 else DARK_GREEN
    return px


def ico(px):
    xor = bytearray()
    mask = bytearray()
    for row in reversed(px):  # bitmaps are stored bottom-up
        for x in range(0, SIZE, 2):
            hi, lo = (c if c is not None else 0 for c in row[x:x + 2])
            xor.append(hi << 4 | lo)
        bits = 0
        for x, c in enumerate(row):
            bits = bits << 1 | (1 if c is None else 0)
        mask += bits.to_bytes(SIZE // 8, "big")
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 22)
    return directory + image


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    with open(sys.argv[1], "wb") as out:
        out.write(ico(draw()))
