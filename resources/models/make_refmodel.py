#!/usr/bin/env python3
"""Writes refmodel.obj, the low-poly human figure of the orientation widget.

The file's axes are (right, posterior, superior) of the figure: the mesh reader exchanges the
first two coordinates and the widget rolls the figure 90 degrees about z, which together map
these axes onto the scene's patient axes (left, posterior, superior). Only "v" and "f" lines,
CRLF line ends. Run: python3 make_refmodel.py > refmodel.obj
"""
import math
import sys

vertices = []
faces = []


def vertex(a, b, c):
    vertices.append((a, b, c))
    return len(vertices)


def face(i, j, k):
    # Outward in the reader's frame, whose first two axes are exchanged (a mirror): the file
    # lists the corners in the opposite order.
    faces.append((i, k, j))


def quad(i, j, k, l):
    face(i, j, k)
    face(i, k, l)


def box(a0, a1, b0, b1, c0, c1):
    v = [vertex(a, b, c) for c in (c0, c1) for b in (b0, b1) for a in (a0, a1)]
    # v index: a + 2 b + 4 c
    p = lambda a, b, c: v[a + 2 * b + 4 * c]
    quad(p(0, 0, 0), p(0, 1, 0), p(1, 1, 0), p(1, 0, 0))  # bottom
    quad(p(0, 0, 1), p(1, 0, 1), p(1, 1, 1), p(0, 1, 1))  # top
    quad(p(0, 0, 0), p(1, 0, 0), p(1, 0, 1), p(0, 0, 1))  # b0 side
    quad(p(0, 1, 0), p(0, 1, 1), p(1, 1, 1), p(1, 1, 0))  # b1 side
    quad(p(0, 0, 0), p(0, 0, 1), p(0, 1, 1), p(0, 1, 0))  # a0 side
    quad(p(1, 0, 0), p(1, 1, 0), p(1, 1, 1), p(1, 0, 1))  # a1 side


def prism(ca, cb, ra, rb, c0, c1, n=8):
    """An n-sided elliptic prism along c, closed at both ends."""
    ring = lambda c: [vertex(ca + ra * math.cos(2 * math.pi * i / n), cb + rb * math.sin(2 * math.pi * i / n), c)
                      for i in range(n)]
    low, high = ring(c0), ring(c1)
    for i in range(n):
        j = (i + 1) % n
        quad(low[i], low[j], high[j], high[i])
    bottom, top = vertex(ca, cb, c0), vertex(ca, cb, c1)
    for i in range(n):
        j = (i + 1) % n
        face(bottom, low[j], low[i])
        face(top, high[i], high[j])


def sphere(ca, cb, cc, r, rings=6, segments=8):
    south, north = vertex(ca, cb, cc - r), vertex(ca, cb, cc + r)
    rows = []
    for k in range(1, rings):
        t = math.pi * k / rings - math.pi / 2
        rows.append([vertex(ca + r * math.cos(t) * math.cos(2 * math.pi * i / segments),
                            cb + r * math.cos(t) * math.sin(2 * math.pi * i / segments), cc + r * math.sin(t))
                     for i in range(segments)])
    for i in range(segments):
        j = (i + 1) % segments
        face(south, rows[0][j], rows[0][i])
        face(north, rows[-1][i], rows[-1][j])
    for low, high in zip(rows, rows[1:]):
        for i in range(segments):
            j = (i + 1) % segments
            quad(low[i], low[j], high[j], high[i])


# Head with a nose on the front (negative posterior), neck, torso.
sphere(0.0, 0.0, 1.86, 0.12)
box(-0.025, 0.025, -0.15, -0.10, 1.82, 1.88)
prism(0.0, 0.0, 0.05, 0.05, 1.66, 1.76)
prism(0.0, 0.0, 0.20, 0.11, 1.00, 1.68)
# Arms hanging beside the torso, hands below.
for side in (-1, 1):
    prism(side * 0.27, 0.0, 0.05, 0.05, 1.02, 1.64)
    sphere(side * 0.27, 0.0, 0.97, 0.055, 4, 6)
# Legs apart, feet pointing forwards.
for side in (-1, 1):
    prism(side * 0.11, 0.0, 0.065, 0.07, 0.08, 1.02)
    box(side * 0.11 - 0.06, side * 0.11 + 0.06, -0.26, 0.06, 0.0, 0.08)

out = sys.stdout.buffer
for a, b, c in vertices:
    out.write(("v %.4f %.4f %.4f\r\n" % (a, b, c)).encode())
for i, j, k in faces:
    out.write(("f %d %d %d\r\n" % (i, j, k)).encode())
