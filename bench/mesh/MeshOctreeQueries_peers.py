#!/usr/bin/python3
"""Nearest-triangle queries and the band split of a closed UV sphere against VTK on the same
mesh and points, in one run.

Usage: /usr/bin/python3 bench/mesh/MeshOctreeQueries_peers.py [build directory]

Runs the benchmark, which times findNearestMeshPoint for 10,000 points within 10 of the surface
and 10,000 points 150 to 300 from the centre of a 998,000-triangle sphere (radius 100, 500 rings
x 1,000 segments, its triangle octree built beforehand), and splitMeshIntoBands by height with
21 levels from -100 to 100; it writes the sphere as PLY and the points as text. Then reads the
same files, times vtkStaticCellLocator.FindClosestPoint for the same points (its locator built
beforehand) and vtkBandedPolyDataContourFilter with the same 21 values and contour edges on, and
prints the times and the ratios. Each figure is the median of several runs on a shared machine.
Installs python3-vtk9 when it is missing.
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

REPEATS = 3
GOAL = 3.0


def run_ours(build_dir, folder):
    binary = os.path.join(build_dir, "bench", "mesh", "mesh_octree_queries_bench")
    results = {}
    for b in benchmark_medians(binary, ["--files=" + folder], REPEATS):
        for key in ("NearestNearSurface", "NearestFar", "BandSplit"):
            if key in b["name"]:
                results[key] = b["real_time"] / 1000.0
    return results


def read_points(path):
    with open(path) as f:
        return [tuple(float(v) for v in line.split()) for line in f if line.strip()]


def main():
    build_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build"))
    ensure_python_packages({"vtk": "python3-vtk9"})
    import vtk
    from vtk.util import numpy_support

    folder = tempfile.mkdtemp(prefix="octree-queries-peers-")
    try:
        ours = run_ours(build_dir, folder)
        sphere = read_ply(vtk, os.path.join(folder, "sphere.ply"))
        near, far = read_points(os.path.join(folder, "near.txt")), read_points(os.path.join(folder, "far.txt"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    locator = vtk.vtkStaticCellLocator()
    locator.SetDataSet(sphere)
    locator.BuildLocator()

    def closest(points):
        times = []
        for _ in range(REPEATS):
            closest_point = [0.0, 0.0, 0.0]
            cell, sub, dist2 = vtk.reference(0), vtk.reference(0), vtk.reference(0.0)
            start = time.perf_counter()
            for p in points:
                locator.FindClosestPoint(p, closest_point, cell, sub, dist2)
            times.append(time.perf_counter() - start)
        return statistics.median(times)

    peer = {"NearestNearSurface": closest(near), "NearestFar": closest(far)}

    z = numpy_support.vtk_to_numpy(sphere.GetPoints().GetData())[:, 2].copy()
    scalars = numpy_support.numpy_to_vtk(z, deep=1)
    scalars.SetName("height")
    sphere.GetPointData().SetScalars(scalars)
    times = []
    for _ in range(REPEATS):
        bands = vtk.vtkBandedPolyDataContourFilter()
        bands.SetInputData(sphere)
        bands.GenerateValues(21, -100.0, 100.0)
        bands.GenerateContourEdgesOn()
        start = time.perf_counter()
        bands.Update()
        times.append(time.perf_counter() - start)
        cells, edges = bands.GetOutput().GetNumberOfCells(), bands.GetContourEdgesOutput().GetNumberOfLines()
    peer["BandSplit"] = statistics.median(times)

    print("Times are medians of %d runs on a shared machine (noisy).\n" % REPEATS)
    rows = [("NearestNearSurface", "10,000 nearest, within 10 of the surface", "vtkStaticCellLocator::FindClosestPoint"),
            ("NearestFar", "10,000 nearest, 150 to 300 from the centre", "vtkStaticCellLocator::FindClosestPoint"),
            ("BandSplit", "splitMeshIntoBands, 21 levels", "vtkBandedPolyDataContourFilter + edges")]
    print("%-44s %10s %10s %9s   %s" % ("", "ours s", "peer s", "peer/ours", "peer"))
    for key, what, peer_name in rows:
        print("%-44s %10.3f %10.3f %8.2fx   %s" % (what, ours[key], peer[key], peer[key] / ours[key], peer_name))
    print("\n  (peer band output: %d cells, %d contour edges)" % (cells, edges))
    for key, what in (("NearestNearSurface", "nearest near the surface"), ("BandSplit", "band split")):
        ratio = peer[key] / ours[key]
        print("  %s: %.1fx the peer (goal %.0fx) %s" % (what, ratio, GOAL, "met" if ratio >= GOAL else "NOT met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
