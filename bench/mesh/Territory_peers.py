#!/usr/bin/python3
"""The vessel-cut territory's stages against their peers on the same inputs, in one run.

Usage: /usr/bin/python3 bench/mesh/Territory_peers.py [build directory] [rounds]

Each round runs our benchmark (mesh_territory_bench, which also writes its inputs) and then the
peers on those inputs, so that the machine's load falls on both sides alike:
- the exact feature transform of two 256^3 masks against scipy's distance_transform_edt with
  return_indices on the masks' complements (the sums of the squared distances must be equal);
- voxelising a closed 1 M-triangle UV sphere into 256^3 against vtkPolyDataToImageStencil (voxel
  counts within 0.1 %);
- three smoothing iterations of a 400 k-triangle marching-cubes surface against
  vtkSmoothPolyDataFilter with relaxation 1.
Prints medians with ranges over the rounds, and the ratios peer / ours. Installs python3-scipy and
python3-vtk9 when they are missing.
"""

import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from peer_packages import benchmark_records, ensure_python_packages, polydata, read_mesh, span  # noqa: E402

SIDE = 256


def run_ours(build_dir, work):
    return benchmark_records(os.path.join(build_dir, "bench", "mesh", "mesh_territory_bench"),
                             ["--write-inputs=" + work, "--benchmark_min_time=0.5"])


def timed(run):
    start = time.perf_counter()
    result = run()
    return (time.perf_counter() - start) * 1000.0, result


def main():
    build_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build"))
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    ensure_python_packages({"vtk": "python3-vtk9", "scipy": "python3-scipy"})
    import numpy
    import vtk
    from scipy import ndimage
    from vtk.util import numpy_support

    ours = {}
    peers = {}
    checks = []
    work = tempfile.mkdtemp(prefix="territory-peers-")
    try:
        for r in range(rounds):
            for name, b in run_ours(build_dir, work).items():
                ours.setdefault(name, []).append(b)
            grid = numpy.indices((SIDE, SIDE, SIDE), dtype=numpy.int32)  # z, y, x
            for index, mask_name in enumerate(("seeds", "shell")):
                mask = numpy.fromfile(os.path.join(work, mask_name + ".raw"), dtype=numpy.uint8).reshape(SIDE, SIDE, SIDE)
                ms, (_, indices) = timed(lambda: ndimage.distance_transform_edt(mask == 0, return_indices=True))
                peers.setdefault("edt/%d" % index, []).append(ms)
                if r == 0:
                    squared = ((indices - grid).astype(numpy.float64) ** 2).sum()
                    checks.append((mask_name, squared, ours["BM_FeatureTransform/mask:%d/threads:1" % index][0]["sqsum"]))

            vertices, triangles = read_mesh(numpy, os.path.join(work, "sphere.bin"), numpy.float64)
            sphere = polydata(numpy, vtk, numpy_support, vertices, triangles)
            stencil = vtk.vtkPolyDataToImageStencil()
            stencil.SetInputData(sphere)
            stencil.SetOutputOrigin(0, 0, 0)
            stencil.SetOutputSpacing(1, 1, 1)
            stencil.SetOutputWholeExtent(0, SIDE - 1, 0, SIDE - 1, 0, SIDE - 1)
            ms, _ = timed(stencil.Update)
            peers.setdefault("stencil", []).append(ms)
            if r == 0:
                image = vtk.vtkImageStencilToImage()
                image.SetInputConnection(stencil.GetOutputPort())
                image.SetInsideValue(1)
                image.SetOutsideValue(0)
                image.SetOutputScalarTypeToUnsignedChar()
                image.Update()
                inside = int(numpy_support.vtk_to_numpy(image.GetOutput().GetPointData().GetScalars()).sum())
                checks.append(("voxels", inside, ours["BM_VoxelizeMesh"][0]["voxels"]))

            vertices, triangles = read_mesh(numpy, os.path.join(work, "surface.bin"), numpy.float32)
            surface = polydata(numpy, vtk, numpy_support, vertices, triangles)
            smoother = vtk.vtkSmoothPolyDataFilter()
            smoother.SetInputData(surface)
            smoother.SetNumberOfIterations(3)
            smoother.SetRelaxationFactor(1.0)
            smoother.FeatureEdgeSmoothingOff()
            smoother.BoundarySmoothingOn()
            ms, _ = timed(smoother.Update)
            peers.setdefault("smooth", []).append(ms)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    def our_times(name):
        return [b["real_time"] for b in ours[name]]

    print("%d rounds, ms as median (min-max); machine load %.1f\n" % (rounds, os.getloadavg()[0]))
    print("%-44s %22s %22s %14s" % ("stage", "ours", "peer", "peer / ours"))
    rows = []
    for index, mask_name in enumerate(("0.1 % seeds", "shell r 80")):
        for threads in ("1", "8", "0"):
            name = "BM_FeatureTransform/mask:%d/threads:%s" % (index, threads)
            label = "feature transform, %s, %s threads" % (mask_name, "all" if threads == "0" else threads)
            rows.append((label, our_times(name), peers["edt/%d" % index]))
    rows.append(("voxelise 1 M-triangle sphere", our_times("BM_VoxelizeMesh"), peers["stencil"]))
    for threads in ("1", "8"):
        rows.append(("smooth 3 iterations, %s threads" % threads, our_times("BM_Smooth/threads:" + threads), peers["smooth"]))
    for label, mine, theirs in rows:
        ratio = statistics.median(theirs) / statistics.median(mine)
        low, high = min(theirs) / max(mine), max(theirs) / min(mine)
        print("%-44s %22s %22s %6.1fx (%.1f-%.1f)" % (label, span(mine), span(theirs), ratio, low, high))
    print()
    ok = True
    for name, peer, mine in checks:
        if name == "voxels":
            same = abs(peer - mine) <= 0.001 * peer
            print("voxels inside: peer %d, ours %d (%s)" % (peer, int(mine), "within 0.1 %" if same else "DIFFER"))
        else:
            same = abs(peer - mine) <= 1e-9 * max(1.0, peer)
            print("%s: squared distances sum to %.0f (peer) and %.0f (ours): %s" % (name, peer, mine, "equal" if same else "DIFFER"))
        ok &= same
    print("Goals: feature transform 4x on 1 thread, 20x on 8; voxelisation 10x; smoothing 5x at 1 and 8.")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
