#!/usr/bin/python3
"""Volume loading against pydicom on one 300-slice 512 x 512 16-bit series, in one run.

Usage: /usr/bin/python3 bench/volumeview/LoadVolume_peers.py [build directory]

Runs the loading benchmark (which writes the series, uncompressed and JPEG-LS, into a temporary
folder and loads it at 1, 8 and all threads), then has pydicom read the uncompressed files of the
same folder into one numpy array in slice order, and prints the times and the ratios. Timings on a
shared machine are noisy: the pydicom figure is the median of several runs. Installs
python3-pydicom when it is missing.
"""

import glob
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from peer_packages import ensure_python_packages  # noqa: E402

REPEATS = 3


def run_ours(build_dir, series_dir):
    binary = os.path.join(build_dir, "bench", "volumeview", "volumeview_load_volume_bench")
    if not os.path.exists(binary):
        sys.exit("Benchmark not built: " + binary)
    out = subprocess.check_output([binary, "--series-dir=" + series_dir, "--benchmark_format=json"])
    text = out.decode()
    report = json.loads(text[text.index("{"):])
    results = {}
    for b in report["benchmarks"]:
        results[b["name"]] = (b["real_time"], b.get("threads", 1))
    return results


def pydicom_read(folder):
    import numpy
    import pydicom
    files = sorted(glob.glob(os.path.join(folder, "*.dcm")))
    slices = [pydicom.dcmread(f) for f in files]
    slices.sort(key=lambda d: float(d.ImagePositionPatient[2]))
    return numpy.stack([d.pixel_array for d in slices])


def main():
    build_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build"))
    ensure_python_packages({"pydicom": "python3-pydicom", "numpy": "python3-numpy"})
    work = tempfile.mkdtemp(prefix="volume-peers-")
    try:
        ours = run_ours(build_dir, work)
        times = []
        shape = None
        for _ in range(REPEATS):
            start = time.perf_counter()
            volume = pydicom_read(os.path.join(work, "uncompressed"))
            times.append((time.perf_counter() - start) * 1000.0)
            shape = volume.shape
        peer = statistics.median(times)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("Timings on a shared machine are noisy.\n")
    print("pydicom, uncompressed files into one array %s: %.1f ms (median of %d)\n" % (shape, peer, REPEATS))
    print("%-52s %10s %12s" % ("ours", "ms", "pydicom/ours"))
    for name in sorted(ours):
        ms = ours[name][0]
        ratio = peer / ms if name.startswith("BM_LoadVolume/2/") else float("nan")
        print("%-52s %10.1f %12s" % (name, ms, "%.2fx" % ratio if ratio == ratio else ""))
    single = ours.get("BM_LoadVolume/24/1/iterations:2/real_time")
    floor = ours.get("BM_DecodeAndAppend/24/iterations:2/real_time")
    if single and floor:
        print("\nJPEG-LS load at 1 thread / sequential decode plus append: %.2f (goal <= 1.1)" % (single[0] / floor[0]))
    single = ours.get("BM_LoadVolume/2/1/iterations:2/real_time")
    floor = ours.get("BM_DecodeAndAppend/2/iterations:2/real_time")
    if single and floor:
        print("Uncompressed load at 1 thread / sequential decode plus append: %.2f (goal <= 1.1;"
              " the load also reads the headers)" % (single[0] / floor[0]))


if __name__ == "__main__":
    main()
