#!/usr/bin/env python3
"""Draws the two check box pictures of the PDF report's model table:
resources/report/checkbox_checked.png and resources/report/checkbox_unchecked.png.

A white square with a dark frame; the checked one carries a green tick. Every pixel is opaque.
Plain Python (zlib and struct only): run it again after changing the shapes below.
"""
import os
import struct
import sys
import zlib

SIZE = 64
SAMPLES = 4  # per axis, for smooth edges
FRAME = 5

PAPER = (255, 255, 255)
EDGE = (64, 64, 64)
TICK = (30, 150, 60)

# The tick as a thick polyline, in pixels of the picture.
TICK_POINTS = [(14, 33), (27, 46), (50, 17)]
TICK_HALF_WIDTH = 5.0


def distance_to_segment(x, y, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / float(dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    px, py = ax + t * dx, ay + t * dy
    return ((x - px) ** 2 + (y - py) ** 2) ** 0.5


def colour_at(x, y, checked):
    if x < FRAME or y < FRAME or x >= SIZE - FRAME or y >= SIZE - FRAME:
        return EDGE
    if checked:
        for a, b in zip(TICK_POINTS, TICK_POINTS[1:]):
            if distance_to_segment(x, y, a, b) <= TICK_HALF_WIDTH:
                return TICK
    return PAPER


def pixel(px, py, checked):
    total = [0, 0, 0]
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            c = colour_at(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES, checked)
            for i in range(3):
                total[i] += c[i]
    n = SAMPLES * SAMPLES
    return bytes(int(round(v / n)) for v in total) + b"\xff"


def png(checked):
    rows = b"".join(b"\x00" + b"".join(pixel(x, y, checked) for x in range(SIZE)) for y in range(SIZE))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "resources", "report")
    os.makedirs(folder, exist_ok=True)
    for name, checked in (("checkbox_checked.png", True), ("checkbox_unchecked.png", False)):
        with open(os.path.join(folder, name), "wb") as out:
            out.write(png(checked))


if __name__ == "__main__":
    main()
