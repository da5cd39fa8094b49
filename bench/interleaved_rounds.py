#!/usr/bin/python3
"""Times our benchmark and its peer in interleaved rounds and prints the ratio per cell.

Both sides are kept running and answer requests on standard input, one a line:
    <cell fields> <first> <count> <frame path or ->
with one line of numbers (milliseconds; the first is the one compared) or "error ...". Each
side first prints "checksum <n>" for the volume it holds; the two must agree. In each round
every cell is asked of both sides back to back (who goes first alternates by round), so that
the machine's load falls on both alike; round r renders the azimuths from r (count + 1) on.
Per cell it prints the medians over the rounds, the median ratio (peer / ours) with the range
of the rounds' ratios, and the PSNR of our first frame against the peer's.

Usage: interleaved_rounds.py --ours CMD --peer CMD --cells FILE --out DIR
                             [--rounds 3] [--count 7] [--goal 3] [--columns NAMES]
CMD is one shell-quoted command line; FILE holds one cell a line (its fields as sent).
"""
import argparse
import math
import os
import shlex
import statistics
import subprocess
import sys


class Side:
    def __init__(self, name, command):
        self.name = name
        self.process = subprocess.Popen(shlex.split(command), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, bufsize=1)
        first = self.read()
        if not first.startswith("checksum "):
            raise SystemExit("%s did not start: %r" % (name, first))
        self.checksum = int(first.split()[1])

    def read(self):
        line = self.process.stdout.readline()
        if not line:
            raise SystemExit("%s ended early (exit %s)" % (self.name, self.process.poll()))
        return line.strip()

    def ask(self, request):
        self.process.stdin.write(request + "\n")
        self.process.stdin.flush()
        answer = self.read()
        if answer.startswith("error"):
            raise SystemExit("%s answered %r to %r" % (self.name, answer, request))
        return [float(x) for x in answer.split()]

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def read_ppm(path):
    import numpy

    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(maxsplit=4)
    if parts[0] != b"P6":
        raise ValueError("not a binary PPM: %s" % path)
    w, h = int(parts[1]), int(parts[2])
    return numpy.frombuffer(parts[4][: w * h * 3], dtype=numpy.uint8).reshape(h, w, 3)


def psnr(a_path, b_path):
    import numpy

    if not (os.path.exists(a_path) and os.path.exists(b_path)):
        return None
    a, b = read_ppm(a_path).astype(numpy.float64), read_ppm(b_path).astype(numpy.float64)
    if a.shape != b.shape:
        return None
    mse = float(numpy.mean((a - b) ** 2))
    return math.inf if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ours", required=True)
    parser.add_argument("--peer", required=True)
    parser.add_argument("--cells", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--count", type=int, default=7)
    parser.add_argument("--goal", type=float, default=3.0)
    parser.add_argument("--columns", default="", help="names of our extra answer columns")
    args = parser.parse_args()
    cells = [line.strip() for line in open(args.cells) if line.strip() and not line.startswith("#")]
    extra = args.columns.split(",") if args.columns else []
    os.makedirs(args.out, exist_ok=True)

    ours = Side("ours", args.ours)
    peer = Side("peer", args.peer)
    same = ours.checksum == peer.checksum
    print("volume checksum: ours %d, peer %d: %s" % (ours.checksum, peer.checksum,
                                                    "same" if same else "DIFFERENT, the peer renders another volume"),
          flush=True)
    if not same:
        raise SystemExit(1)
    with open("/proc/loadavg") as f:
        print("load average at start: %s" % " ".join(f.read().split()[:3]), flush=True)

    times = {cell: ([], []) for cell in cells}
    for r in range(args.rounds):
        first = r * (args.count + 1)
        for cell in cells:
            tag = cell.replace(" ", "_")
            frames = [os.path.join(args.out, "%s_%s.ppm" % (side, tag)) if r == 0 else "-" for side in ("ours", "vtk")]
            sides = [(ours, frames[0], 0), (peer, frames[1], 1)]
            if r % 2:
                sides.reverse()
            for side, path, k in sides:
                request = "%s %d %d %s" % (cell, first, args.count, path)
                answer = side.ask(request)
                # A time of zero is a frame that was never drawn (a window not shown yet, say):
                # the request is asked again before the round counts it.
                for _ in range(2):
                    if answer[0] > 0:
                        break
                    print("%s answered %r to %r, asking again" % (side.name, answer, request), flush=True)
                    answer = side.ask(request)
                if not answer[0] > 0:
                    raise SystemExit("%s drew no frame for %r" % (side.name, request))
                times[cell][k].append(answer)
        with open("/proc/loadavg") as f:
            print("round %d of %d done, load average %s" % (r + 1, args.rounds, " ".join(f.read().split()[:3])),
                  flush=True)
    ours.close()
    peer.close()

    header = ["cell", "ours_ms"] + ["ours_%s_ms" % c for c in extra] + ["vtk_ms", "ratio", "range", "psnr_db",
                                                                        "goal>=%g" % args.goal]
    print(" | ".join(header))
    for cell in cells:
        mine, theirs = times[cell]
        ratios = [t[0] / m[0] for m, t in zip(mine, theirs)]
        ratio = statistics.median(ratios)
        tag = cell.replace(" ", "_")
        p = psnr(os.path.join(args.out, "ours_%s.ppm" % tag), os.path.join(args.out, "vtk_%s.ppm" % tag))
        row = [cell, "%.1f" % statistics.median(m[0] for m in mine)]
        row += ["%.1f" % statistics.median(m[1 + i] for m in mine) for i in range(len(extra))]
        row += ["%.1f" % statistics.median(t[0] for t in theirs), "%.2f" % ratio,
                "%.2f-%.2f" % (min(ratios), max(ratios)), "-" if p is None else "%.1f" % p,
                "met" if ratio >= args.goal else "short"]
        print(" | ".join(row), flush=True)


if __name__ == "__main__":
    sys.exit(main())
