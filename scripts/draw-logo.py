#!/usr/bin/env python3
"""Draws the product logo shown in the 3-D view's top-right corner: resources/logo.png.

A dark rounded-off plate with a light "Z" mark and three slice bars beside it. Every pixel is
opaque, so that the logo's rectangle reads back exactly from a frame. Plain Python (zlib and
struct only): run it again after changing the shapes below.
"""
import struct
import sys
import zlib

WIDTH, HEIGHT = 300, 100
SAMPLES = 4  # per axis, for smooth edges

PLATE = (22, 44, 82)
BORDER = (10, 20, 40)
MARK = (120, 210, 235)
BARS = (235, 240, 245)


def inside_polygon(x, y, points):
    hit = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


# The "Z": top bar, diagonal, bottom bar, as one outline.
Z_MARK = [(24, 18), (96, 18), (96, 32), (46, 68), (96, 68), (96, 82), (24, 82), (24, 68), (74, 32), (24, 32)]
# Three slice bars of falling length.
SLICE_BARS = [
    [(118, 22), (276, 22), (276, 38), (118, 38)],
    [(118, 44), (246, 44), (246, 60), (118, 60)],
    [(118, 66), (216, 66), (216, 82), (118, 82)],
]


def colour_at(x, y):
    if x < 3 or y < 3 or x >= WIDTH - 3 or y >= HEIGHT - 3:
        return BORDER
    if inside_polygon(x, y, Z_MARK):
        return MARK
    for bar in SLICE_BARS:
        if inside_polygon(x, y, bar):
            return BARS
    return PLATE


def pixel(px, py):
    total = [0, 0, 0]
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            c = colour_at(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
            for k in range(3):
                total[k] += c[k]
    n = SAMPLES * SAMPLES
    return bytes(round(t / n) for t in total) + b"\xff"


def png(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "resources/logo.png"
    rows = [b"".join(pixel(x, y) for x in range(WIDTH)) for y in range(HEIGHT)]
    with open(out, "wb") as f:
        f.write(png(WIDTH, HEIGHT, rows))


if __name__ == "__main__":
    main()
