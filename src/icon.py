#!/usr/bin/env python3
"""icon.py OUT.ico: draws the program's icon, a pocket calculator, and
writes it as a Windows icon with one image of each size in SIZES, each a
32-bit image with its alpha channel (as Windows XP and later read them).

The drawing is DRAWING below: shapes on a square of side 1, each a
rounded rectangle (left, top, right, bottom, corner radius) and its
colour, painted in order. Each pixel is the mean of SAMPLES x SAMPLES
points within it, so edges are smoothed at every size; nothing else goes
into the bytes, so the same drawing always gives the same file.
"""

import struct
import sys

SIZES = (16, 24, 32, 48, 64)
SAMPLES = 4

BODY = (0x2E, 0x3A, 0x48)
DISPLAY = (0xB8, 0xE0, 0xA8)
KEY = (0xD9, 0xDE, 0xE4)
EQUALS = (0xF0, 0x8A, 0x24)


def keys():
    """The keypad: three rows of three keys, the last one the equals key."""
    shapes = []
    left, top, step, side = 0.22, 0.44, 0.195, 0.165
    for row in range(3):
        for column in range(3):
            x, y = left + column * step, top + row * step
            colour = EQUALS if (row, column) == (2, 2) else KEY
            shapes.append(((x, y, x + side, y + side, 0.035), colour))
    return shapes


DRAWING = [((0.12, 0.04, 0.88, 0.96, 0.10), BODY),
           ((0.20, 0.12, 0.80, 0.35, 0.04), DISPLAY)] + keys()


def inside(shape, x, y):
    """Whether the point (x, y) is inside the rounded rectangle."""
    left, top, right, bottom, radius = shape
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def pixel(size, px, py):
    """(blue, green, red, alpha) of one pixel, top row first."""
    totals = [0.0, 0.0, 0.0, 0.0]
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = (px + (sx + 0.5) / SAMPLES) / size
            y = (py + (sy + 0.5) / SAMPLES) / size
            colour = None
            for shape, paint in DRAWING:
                if inside(shape, x, y):
                    colour = paint
            if colour:
                for i in range(3):
                    totals[i] += colour[i]
                totals[3] += 1
    count = totals[3]
    if not count:
        return (0, 0, 0, 0)
    red, green, blue = (round(totals[i] / count) for i in range(3))
    return (blue, green, red, round(255 * count / SAMPLES ** 2))


def image(size):
    """One image of the icon: a BITMAPINFOHEADER of twice the height (the
    colours, then the mask), the BGRA rows bottom up, then an empty mask,
    each row padded to four bytes."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = [b"".join(struct.pack("<4B", *pixel(size, x, y)) for x in range(size))
            for y in reversed(range(size))]
    mask = b"\0" * (((size + 31) // 32) * 4 * size)
    return header + b"".join(rows) + mask


def icon():
    images = [image(size) for size in SIZES]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = len(data) + 16 * len(images)
    for size, body in zip(SIZES, images):
        data += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(body), offset)
        offset += len(body)
    return data + b"".join(images)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[0])
    with open(sys.argv[1], "wb") as f:
        f.write(icon())


if __name__ == "__main__":
    main()
