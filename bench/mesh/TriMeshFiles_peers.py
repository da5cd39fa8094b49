#!/usr/bin/python3
"""The mesh kernel's PLY and OBJ loaders against VTK's readers on the same files, in one run.

Usage: /usr/bin/python3 bench/mesh/TriMeshFiles_peers.py [build directory]

Runs the benchmark, which writes a closed UV sphere of 998,000 triangles with saveTriMeshPly and
saveTriMeshObj into a temporary folder and times loadTriMeshPly and loadTriMeshObj on them
(strict linking, edges, normals and bounds); then reads the same two files with vtkPLYReader and
vtkOBJReader (alone, and followed by vtkPolyDataNormals for point normals as ours computes) and
prints the times and the ratios. Each figure is the median of several runs on a shared machine.
Installs python3-vtk9 when it is missing.
"""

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

REPEATS = 7


def run_ours(build_dir, folder):
    binary = os.path.join(build_dir, "bench", "mesh", "mesh_trimesh_files_bench")
    if not os.path.exists(binary):
        sys.exit("Benchmark not built: " + binary)
    out = subprocess.check_output([binary, "--files=" + folder, "--benchmark_format=json",
                                   "--benchmark_repetitions=%d" % REPEATS,
                                   "--benchmark_report_aggregates_only=true"])
    text = out.decode()
    report = json.loads(text[text.index("{"):])
    results = {}
    for b in report["benchmarks"]:
        if b.get("aggregate_name") == "median":
            name = "ply" if "Ply" in b["name"] else "obj"
            results[name] = (b["real_time"], int(b["triangles"]))
    return results


def median_time(run):
    times = []
    result = None
    for _ in range(REPEATS):
        start = time.perf_counter()
        result = run()
        times.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(times), result


def main():
    build_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build"))
    ensure_python_packages({"vtk": "python3-vtk9"})
    import vtk

    folder = tempfile.mkdtemp(prefix="trimesh-peers-")
    try:
        ours = run_ours(build_dir, folder)

        def reader_run(kind, normals):
            def run():
                reader = vtk.vtkPLYReader() if kind == "ply" else vtk.vtkOBJReader()
                reader.SetFileName(os.path.join(folder, "sphere." + kind))
                reader.Update()
                out = reader.GetOutput()
                if normals:
                    filt = vtk.vtkPolyDataNormals()
                    filt.SetInputData(out)
                    filt.SplittingOff()
                    filt.ConsistencyOff()
                    filt.ComputePointNormalsOn()
                    filt.Update()
                    out = filt.GetOutput()
                return out.GetNumberOfCells()
            return run

        peers = {}
        for kind in ("ply", "obj"):
            for normals in (False, True):
                peers[(kind, normals)] = median_time(reader_run(kind, normals))
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    print("Times are medians of %d runs on a shared machine (noisy).\n" % REPEATS)
    print("%-44s %10s %10s %9s" % ("reader", "ms", "triangles", "peer/ours"))
    names = {"ply": ("loadTriMeshPly", "vtkPLYReader"), "obj": ("loadTriMeshObj", "vtkOBJReader")}
    goals = {"ply": 1.0, "obj": 2.0}
    ok = True
    lines = []
    for kind in ("ply", "obj"):
        ms, triangles = ours[kind]
        print("%-44s %10.1f %10d" % (names[kind][0] + " (links, edges, normals)", ms, triangles))
        for normals in (False, True):
            peer_ms, cells = peers[(kind, normals)]
            label = names[kind][1] + (" + vtkPolyDataNormals" if normals else "")
            print("%-44s %10.1f %10d %8.2fx" % (label, peer_ms, cells, peer_ms / ms))
            if cells != triangles:
                print("  TRIANGLE COUNTS DIFFER")
                ok = False
        ratio = peers[(kind, False)][0] / ms
        lines.append("  %s: %.2fx %s (goal %.0fx, against the reader alone) %s" % (
            names[kind][0], ratio, names[kind][1], goals[kind], "met" if ratio >= goals[kind] else "NOT met"))
    print()
    print("\n".join(lines))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
