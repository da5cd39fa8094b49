#!/usr/bin/python3
"""The intersection curves of a closed UV sphere and the vessel-cut plate against VTK's
vtkIntersectionPolyDataFilter on the same meshes, in one run.

Usage: /usr/bin/python3 bench/mesh/MeshIntersectionCurves_peers.py [build directory]

Runs the benchmark, which times findCutCurves of a 318,400-triangle sphere (radius 100, 399 rings
x 400 segments, its triangle octree built beforehand) against a 53 x 53-cell plate 240 wide at
z = 30, and writes both meshes as PLY files; then reads the same files with vtkPLYReader and
times vtkIntersectionPolyDataFilter on them with both splits off (only the intersection lines),
and prints the times and the ratio. Our figure with the octree built inside the timing is shown
too. Each figure is the median of several runs on a shared machine. Installs python3-vtk9 when
it is missing.
"""

import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from peer_packages import benchmark_medians, ensure_python_packages, read_ply  # noqa: E402

REPEATS = 5
GOAL = 10.0


def run_ours(build_dir, folder):
    binary = os.path.join(build_dir, "bench", "mesh", "mesh_intersection_curves_bench")
    results = {}
    for b in benchmark_medians(binary, ["--files=" + folder], REPEATS):
        name = "octree" if "WithOctree" in b["name"] else "curves"
        results[name] = (b["real_time"], int(b["points"]))
    return results


def main():
    build_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build"))
    ensure_python_packages({"vtk": "python3-vtk9"})
    import vtk

    folder = tempfile.mkdtemp(prefix="intersection-peers-")
    try:
        ours = run_ours(build_dir, folder)

        def read(name):
            return read_ply(vtk, os.path.join(folder, name))

        sphere, plate = read("sphere.ply"), read("plate.ply")
        times = []
        points = lines = 0
        for _ in range(REPEATS):
            filt = vtk.vtkIntersectionPolyDataFilter()
            filt.SetInputData(0, sphere)
            filt.SetInputData(1, plate)
            filt.SplitFirstOutputOff()
            filt.SplitSecondOutputOff()
            start = time.perf_counter()
            filt.Update()
            times.append((time.perf_counter() - start) * 1000.0)
            out = filt.GetOutput(0)
            points, lines = out.GetNumberOfPoints(), out.GetNumberOfLines()
        peer_ms = statistics.median(times)
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    print("Times are medians of %d runs on a shared machine (noisy).\n" % REPEATS)
    print("%-52s %10s %8s %9s" % ("", "ms", "points", "peer/ours"))
    ms, count = ours["curves"]
    print("%-52s %10.1f %8d %8.2fx" % ("findCutCurves (sphere's octree built beforehand)", ms, count, peer_ms / ms))
    oms, ocount = ours["octree"]
    print("%-52s %10.1f %8d %8.2fx" % ("buildMeshOctree + findCutCurves", oms, ocount, peer_ms / oms))
    print("%-52s %10.1f %8d   (%d lines)" % ("vtkIntersectionPolyDataFilter, splits off", peer_ms, points, lines))
    ratio = peer_ms / ms
    print("\n  findCutCurves: %.1fx vtkIntersectionPolyDataFilter (goal %.0fx) %s" % (
        ratio, GOAL, "met" if ratio >= GOAL else "NOT met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
