#!/usr/bin/env python3
"""kelpa's icon, drawn: a frond of kelp (three leaves on a stem) over sound bars, on a rounded
sea-green square, written as a Windows .ico at 16, 24, 32 and 48 pixels (32-bit images with their
masks) and 256 (a PNG, as Windows takes it at that size). The same script gives the same bytes: no time, no randomness, nothing of the machine.
usage: icon.py out.ico"""
import math
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)
SAMPLES = 4  # per side of a pixel, for smooth edges

SEA = (0x1F, 0x6F, 0x6A)
KELP = (0x9C, 0xD9, 0x5B)
BARS = (0xF2, 0xF7, 0xF2)


def rounded_square(x, y):
    """Inside the background: a square with rounded corners, on a unit canvas."""
    r, lo, hi = 0.18, 0.03, 0.97
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return lo <= x <= hi and lo <= y <= hi and (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def bars(x, y):
    """Five sound bars along the bottom, of the heights of a loud moment."""
    heights = (0.16, 0.30, 0.22, 0.36, 0.18)
    for i, h in enumerate(heights):
        left = 0.16 + i * 0.14
        if left <= x <= left + 0.09 and 0.86 - h <= y <= 0.86:
            return True
    return False


def leaf(x, y, cx, cy, angle, length, width):
    """An ellipse turned by angle about its end at (cx, cy)."""
    dx, dy = x - cx, y - cy
    u = dx * math.cos(angle) + dy * math.sin(angle) - length / 2
    v = -dx * math.sin(angle) + dy * math.cos(angle)
    return (u / (length / 2)) ** 2 + (v / (width / 2)) ** 2 <= 1


def kelp(x, y):
    """A stem from the bottom left, curving up, with three leaves."""
    stem_x = 0.30 + 0.06 * math.sin(y * 5)
    if 0.12 <= y <= 0.84 and abs(x - stem_x) <= 0.025:
        return True
    return (leaf(x, y, 0.33, 0.62, -0.6, 0.36, 0.13) or leaf(x, y, 0.29, 0.42, -0.35, 0.42, 0.14) or
            leaf(x, y, 0.33, 0.24, -0.9, 0.32, 0.11))


def colour(x, y):
    """The colour at a point of the unit canvas, or None outside the icon."""
    if not rounded_square(x, y):
        return None
    if kelp(x, y):
        return KELP
    if bars(x, y):
        return BARS
    return SEA


def image(size):
    """The image at size pixels: bottom-up BGRA rows, as a BMP stores them."""
    rows = []
    for row in range(size - 1, -1, -1):
        line = bytearray()
        for col in range(size):
            total, cover = [0, 0, 0], 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour((col + (sx + 0.5) / SAMPLES) / size, (row + (sy + 0.5) / SAMPLES) / size)
                    if c is not None:
                        cover += 1
                        for k in range(3):
                            total[k] += c[k]
            if cover == 0:
                line += bytes(4)
                continue
            r, g, b = (round(t / cover) for t in total)
            line += bytes((b, g, r, round(255 * cover / (SAMPLES * SAMPLES))))
        rows.append(bytes(line))
    return b"".join(rows)


def mask(size):
    """The AND mask: all zero (the alpha channel decides), rows padded to 32 bits."""
    stride = ((size + 31) // 32) * 4
    return bytes(stride * size)


def png(size):
    """The image as a PNG: top-down RGBA rows, each after its filter byte."""
    bgra = image(size)
    stride = size * 4
    raw = b"".join(b"\0" + bytes(v for i in range(0, stride, 4) for v in (row[i + 2], row[i + 1], row[i], row[i + 3]))
                   for row in (bgra[r * stride:(r + 1) * stride] for r in range(size - 1, -1, -1)))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def entry_data(size):
    if size == 256:
        return png(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + image(size) + mask(size)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    images = [entry_data(size) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(SIZES))
    offset = 6 + 16 * len(SIZES)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as f:
        f.write(out + b"".join(images))


main()
