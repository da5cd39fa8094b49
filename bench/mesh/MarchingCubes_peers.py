#!/usr/bin/python3
"""Marching cubes against its peers on one synthetic 256^3 mask, in one run.

Usage: /usr/bin/python3 bench/mesh/MarchingCubes_peers.py [build directory]

Runs the benchmark (which also writes its mask as raw bytes), then VTK's discrete flying edges at
the same thread counts, VTK's discrete marching cubes and skimage's marching cubes (level 0.5) on
that mask, and prints times, vertex and triangle counts and the ratios. Timings on a shared machine
are noisy: each figure is the median of several runs. Installs python3-vtk9 and python3-skimage
when they are missing.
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

SIDE = 256
REPEATS = 7


def run_ours(build_dir, mask_path):
    binary = os.path.join(build_dir, "bench", "mesh", "mesh_marching_cubes_bench")
    if not os.path.exists(binary):
        sys.exit("Benchmark not built: " + binary)
    out = subprocess.check_output([binary, "--write-mask=" + mask_path, "--benchmark_format=json",
                                   "--benchmark_repetitions=%d" % REPEATS,
                                   "--benchmark_report_aggregates_only=true"])
    text = out.decode()
    report = json.loads(text[text.index("{"):])
    results = {}
    for b in report["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        threads = int(b["threads"])
        results[threads] = (b["real_time"], int(b["vertices"]), int(b["triangles"]), b.get("faults", 0.0))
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
    ensure_python_packages({"vtk": "python3-vtk9", "skimage": "python3-skimage"})
    import numpy
    import vtk
    from vtk.util import numpy_support
    from skimage import measure

    work = tempfile.mkdtemp(prefix="mc-peers-")
    try:
        mask_path = os.path.join(work, "mask.raw")
        ours = run_ours(build_dir, mask_path)
        volume = numpy.fromfile(mask_path, dtype=numpy.uint8).reshape(SIDE, SIDE, SIDE)  # z, y, x
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("Mask: %d^3, %d voxels set" % (SIDE, int(volume.sum())))

    image = vtk.vtkImageData()
    image.SetDimensions(SIDE, SIDE, SIDE)
    scalars = numpy_support.numpy_to_vtk(volume.ravel(), deep=True, array_type=vtk.VTK_UNSIGNED_CHAR)
    image.GetPointData().SetScalars(scalars)

    def vtk_run(algorithm):
        def run():
            algorithm.Modified()
            algorithm.Update()
            out = algorithm.GetOutput()
            return out.GetNumberOfPoints(), out.GetNumberOfCells()
        return run

    rows = []
    smp = vtk.vtkSMPTools()
    for threads in sorted(ours):
        flying = vtk.vtkDiscreteFlyingEdges3D()
        flying.SetInputData(image)
        flying.SetValue(0, 1)
        flying.ComputeNormalsOff()
        flying.ComputeGradientsOff()
        flying.ComputeScalarsOff()
        smp.Initialize(threads)
        ms, (points, cells) = median_time(vtk_run(flying))
        rows.append(("flying edges", threads, ms, points, cells))

    cubes = vtk.vtkDiscreteMarchingCubes()
    cubes.SetInputData(image)
    cubes.SetValue(0, 1)
    cubes.ComputeNormalsOff()
    cubes.ComputeGradientsOff()
    cubes.ComputeScalarsOff()
    ms, (points, cells) = median_time(vtk_run(cubes))
    discrete = (ms, points, cells)

    field = volume.astype(numpy.float32)
    ms, (verts, faces) = median_time(lambda: measure.marching_cubes(field, level=0.5)[:2])
    sk = (ms, len(verts), len(faces))

    print("Times are medians of %d runs on a shared machine (noisy).\n" % REPEATS)
    print("%-30s %8s %10s %10s %10s %10s" % ("method", "threads", "ms", "vertices", "triangles", "ours/x"))
    flying_by_threads = {r[1]: r for r in rows}
    ok = True
    for threads in sorted(ours):
        ms, v, t, faults = ours[threads]
        print("%-30s %8d %10.2f %10d %10d %10s   (%.0f page faults a run)" % ("ours", threads, ms, v, t, "", faults))
        f = flying_by_threads[threads]
        print("%-30s %8d %10.2f %10d %10d %9.2fx" % ("vtkDiscreteFlyingEdges3D", threads, f[2], f[3], f[4],
                                                      f[2] / ms))
        if (v, t) != (f[3], f[4]):
            print("  COUNTS DIFFER from flying edges")
            ok = False
    best = min(ours.values(), key=lambda r: r[0])
    all_cores = ours[max(ours)]
    print("%-30s %8d %10.2f %10d %10d %9.2fx (against ours with all cores)" % (
        "vtkDiscreteMarchingCubes", 1, discrete[0], discrete[1], discrete[2], discrete[0] / all_cores[0]))
    if (all_cores[1], all_cores[2]) != (discrete[1], discrete[2]):
        print("  COUNTS DIFFER from discrete marching cubes")
        ok = False
    print("%-30s %8d %10.2f %10d %10d %9.2fx (against ours with all cores)" % (
        "skimage marching_cubes 0.5", 1, sk[0], sk[1], sk[2], sk[0] / all_cores[0]))
    print()
    print("Goal: no slower than flying edges at every thread count, 20x faster than discrete marching cubes.")
    for threads in sorted(ours):
        ratio = flying_by_threads[threads][2] / ours[threads][0]
        print("  %2d threads: %.2fx flying edges %s" % (threads, ratio, "met" if ratio >= 1 else "NOT met"))
    ratio = discrete[0] / all_cores[0]
    print("  all cores: %.1fx discrete marching cubes %s" % (ratio, "met" if ratio >= 20 else "NOT met"))
    print("  best of ours: %.2f ms" % best[0])
    print("Vertex and triangle counts " + ("match VTK's." if ok else "DIFFER from VTK's."))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
