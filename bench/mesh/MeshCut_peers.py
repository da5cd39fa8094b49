#!/usr/bin/python3
"""splitMeshByMesh of a closed UV sphere against VTK on the same meshes, in one run.

Usage: /usr/bin/python3 bench/mesh/MeshCut_peers.py [build directory]

Runs the benchmark, which times splitMeshByMesh of a 318,400-triangle sphere (radius 100, 399
rings x 400 segments) by the vessel-cut plate (53 x 53 cells, 240 wide at z = 30) and by a closed
box of 53 x 53-cell faces (33,708 triangles, top face at z = 30), each with the sphere's triangle
octree built beforehand and with the octree built inside the timing, and writes the three meshes
as PLY files. Then reads the same files with vtkPLYReader and times, with the box,
vtkBooleanOperationPolyDataFilter's intersection and difference (the same two closed parts our
split returns at once), and, with the plate, vtkIntersectionPolyDataFilter splitting both meshes
along the curves (no parts). Prints the times and the ratios. Our figures are medians of several
runs; the boolean runs take most of a minute, so each VTK figure is a median of fewer runs.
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

REPEATS = 5
PEER_REPEATS = {"boolean": 1, "intersection": 3}
GOAL = 20.0


def run_ours(build_dir, folder):
    binary = os.path.join(build_dir, "bench", "mesh", "mesh_cut_bench")
    results = {}
    for b in benchmark_medians(binary, ["--files=" + folder], REPEATS):
        name = b["run_name"].split("/")[0].replace("BM_", "")
        results[name] = (b["real_time"], int(b["inner"]), int(b["outer"]))
    return results


def timed(make, repeats):
    times = []
    result = None
    for _ in range(repeats):
        filt = make()
        start = time.perf_counter()
        filt.Update()
        times.append((time.perf_counter() - start) * 1000.0)
        result = filt
    return statistics.median(times), result


def main():
    build_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build"))
    ensure_python_packages({"vtk": "python3-vtk9"})
    import vtk

    folder = tempfile.mkdtemp(prefix="cut-peers-")
    try:
        ours = run_ours(build_dir, folder)

        def read(name):
            return read_ply(vtk, os.path.join(folder, name))

        sphere, plate, box = read("sphere.ply"), read("plate.ply"), read("box.ply")

        def boolean(operation):
            def make():
                filt = vtk.vtkBooleanOperationPolyDataFilter()
                filt.SetOperation(operation)
                filt.SetInputData(0, sphere)
                filt.SetInputData(1, box)
                return filt
            return make

        def split_both():
            filt = vtk.vtkIntersectionPolyDataFilter()
            filt.SetInputData(0, sphere)
            filt.SetInputData(1, plate)
            filt.SplitFirstOutputOn()
            filt.SplitSecondOutputOn()
            return filt

        inter_ms, inter = timed(boolean(vtk.vtkBooleanOperationPolyDataFilter.VTK_INTERSECTION),
                                PEER_REPEATS["boolean"])
        diff_ms, diff = timed(boolean(vtk.vtkBooleanOperationPolyDataFilter.VTK_DIFFERENCE),
                              PEER_REPEATS["boolean"])
        split_ms, split = timed(split_both, PEER_REPEATS["intersection"])
        inter_cells = inter.GetOutput().GetNumberOfCells()
        diff_cells = diff.GetOutput().GetNumberOfCells()
        split_cells = split.GetOutput(1).GetNumberOfCells()
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    boolean_ms = inter_ms + diff_ms
    print("Times are medians on a shared machine (noisy): ours of %d runs, VTK's boolean of %d, "
          "its intersection of %d.\n" % (REPEATS, PEER_REPEATS["boolean"], PEER_REPEATS["intersection"]))
    print("%-58s %10s %9s %9s %10s" % ("", "ms", "inner", "outer", "peer/ours"))
    rows = [("SplitByBox", "splitMeshByMesh, box (octree built beforehand)", boolean_ms),
            ("SplitByBoxWithOctree", "buildMeshOctree + splitMeshByMesh, box", boolean_ms),
            ("SplitByPlate", "splitMeshByMesh, plate (octree built beforehand)", split_ms),
            ("SplitByPlateWithOctree", "buildMeshOctree + splitMeshByMesh, plate", split_ms)]
    for key, label, peer in rows:
        ms, inner, outer = ours[key]
        print("%-58s %10.1f %9d %9d %9.1fx" % (label, ms, inner, outer, peer / ms))
    print("%-58s %10.1f %9d %9d" % ("vtkBooleanOperationPolyDataFilter intersection + difference",
                                     boolean_ms, inter_cells, diff_cells))
    print("%-58s %10.1f %9s %9s" % ("  intersection", inter_ms, "", ""))
    print("%-58s %10.1f %9s %9s" % ("  difference", diff_ms, "", ""))
    print("%-58s %10.1f %9d %9s" % ("vtkIntersectionPolyDataFilter, both split (no parts)", split_ms,
                                     split_cells, ""))
    for key in ("SplitByBox", "SplitByBoxWithOctree"):
        ratio = boolean_ms / ours[key][0]
        print("\n  %s: %.1fx the two boolean runs (goal %.0fx) %s" % (
            key, ratio, GOAL, "met" if ratio >= GOAL else "NOT met"), end="")
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
