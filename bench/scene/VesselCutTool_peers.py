#!/usr/bin/python3
"""The vessel cut's territory against a VTK and scipy peer on the same meshes, in one run.

Usage: /usr/bin/python3 bench/scene/VesselCutTool_peers.py [build directory] [rounds]

Each round runs our benchmark (scene_vessel_territory_bench, which also writes its inputs: a
318,400-triangle ellipsoid organ and the two parts of a cut Y-shaped vessel tree), then the peer
on those meshes:
- vtkPolyDataToImageStencil of each mesh onto the organ's box (its bounds widened by one voxel,
  one voxel per unit);
- the seeds (vessel voxels inside the organ) and scipy's distance_transform_edt with indices;
- the organ voxels whose nearest seed belongs to the cut-off part;
- vtkDiscreteFlyingEdges3D of that region and three steps of vtkSmoothPolyDataFilter.
Prints the stages' medians with ranges over the rounds and the ratio peer / ours. Our territory
starts from the organ model's CPU copy and walks the triangle octree that the model builds when it
is loaded; that octree's time is printed apart, and added in as if it were built for the cut.
Installs python3-vtk9 and python3-scipy when they are missing.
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


def run_ours(build_dir, work):
    return benchmark_records(os.path.join(build_dir, "bench", "scene", "scene_vessel_territory_bench"),
                             ["--write-inputs=" + work, "--benchmark_min_time=0.5"])


def peer_round(numpy, vtk, numpy_support, ndimage, work):
    meshes = {name: read_mesh(numpy, os.path.join(work, name + ".bin"), numpy.float32) for name in ("organ", "larger", "smaller")}
    lo = numpy.floor(meshes["organ"][0].min(axis=0).astype(numpy.float64)).astype(int) - 1
    hi = numpy.ceil(meshes["organ"][0].max(axis=0).astype(numpy.float64)).astype(int) + 1
    size = hi - lo + 1
    times = {}

    start = time.perf_counter()
    planes = {}
    for name, (vertices, triangles) in meshes.items():
        stencil = vtk.vtkPolyDataToImageStencil()
        stencil.SetInputData(polydata(numpy, vtk, numpy_support, vertices, triangles))
        stencil.SetOutputOrigin(float(lo[0]), float(lo[1]), float(lo[2]))
        stencil.SetOutputSpacing(1, 1, 1)
        stencil.SetOutputWholeExtent(0, int(size[0]) - 1, 0, int(size[1]) - 1, 0, int(size[2]) - 1)
        image = vtk.vtkImageStencilToImage()
        image.SetInputConnection(stencil.GetOutputPort())
        image.SetInsideValue(1)
        image.SetOutsideValue(0)
        image.SetOutputScalarTypeToUnsignedChar()
        image.Update()
        scalars = numpy_support.vtk_to_numpy(image.GetOutput().GetPointData().GetScalars())
        planes[name] = scalars.reshape(int(size[2]), int(size[1]), int(size[0])).astype(bool)
    organ = planes["organ"]
    seeds = (planes["larger"] | planes["smaller"]) & organ
    branch = planes["smaller"] & organ
    times["voxelize"] = time.perf_counter() - start

    start = time.perf_counter()
    _, indices = ndimage.distance_transform_edt(~seeds, return_indices=True)
    times["features"] = time.perf_counter() - start

    start = time.perf_counter()
    territory = organ & branch[indices[0], indices[1], indices[2]]
    times["partition"] = time.perf_counter() - start

    start = time.perf_counter()
    image = vtk.vtkImageData()
    image.SetDimensions(int(size[0]), int(size[1]), int(size[2]))
    image.SetOrigin(float(lo[0]), float(lo[1]), float(lo[2]))
    image.SetSpacing(1, 1, 1)
    image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(territory.astype(numpy.uint8).ravel(), deep=True))
    surface = vtk.vtkDiscreteFlyingEdges3D()
    surface.SetInputData(image)
    surface.SetValue(0, 1)
    surface.ComputeNormalsOff()
    surface.ComputeGradientsOff()
    surface.Update()
    times["surface"] = time.perf_counter() - start

    start = time.perf_counter()
    smoother = vtk.vtkSmoothPolyDataFilter()
    smoother.SetInputConnection(surface.GetOutputPort())
    smoother.SetNumberOfIterations(3)
    smoother.SetRelaxationFactor(1.0)
    smoother.FeatureEdgeSmoothingOff()
    smoother.BoundarySmoothingOn()
    smoother.Update()
    times["smooth"] = time.perf_counter() - start
    return {k: v * 1000.0 for k, v in times.items()}, int(territory.sum())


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
    counts = []
    work = tempfile.mkdtemp(prefix="vessel-territory-peers-")
    try:
        for _ in range(rounds):
            for name, b in run_ours(build_dir, work).items():
                ours.setdefault(name, []).append(b)
            times, voxels = peer_round(numpy, vtk, numpy_support, ndimage, work)
            for stage, ms in times.items():
                peers.setdefault(stage, []).append(ms)
            peers.setdefault("total", []).append(sum(times.values()))
            counts.append(voxels)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("%d rounds, ms as median (min-max); machine load %.1f\n" % (rounds, os.getloadavg()[0]))
    octree = [b["real_time"] for b in ours["BM_OrganOctreeAtLoad"]]
    stages = ("voxelize", "features", "partition", "surface", "smooth")
    for threads in ("1", "8"):
        runs = ours["BM_Territory/threads:" + threads]
        print("%s thread%s" % (threads, "" if threads == "1" else "s"))
        print("  %-34s %22s %22s %14s" % ("stage", "ours", "peer", "peer / ours"))
        rows = [("organ mesh (ours only)", [b["organ_mesh_ms"] for b in runs], None)]
        for stage in stages:
            mine = [b[stage + "_ms"] for b in runs]
            if stage == "smooth":
                mine = [b["smooth_ms"] + b["finish_ms"] for b in runs]
            rows.append((stage, mine, peers[stage]))
        territory = [b["real_time"] for b in runs]
        rows.append(("territory (all stages)", territory, peers["total"]))
        rows.append(("organ octree, built at load", octree, None))
        rows.append(("territory and that octree", [a + b for a, b in zip(territory, octree)], peers["total"]))
        for label, mine, theirs in rows:
            if theirs is None:
                print("  %-34s %22s" % (label, span(mine)))
                continue
            ratio = statistics.median(theirs) / statistics.median(mine)
            print("  %-34s %22s %22s %6.2fx (%.2f-%.2f)" % (label, span(mine), span(theirs), ratio,
                                                         min(theirs) / max(mine), max(theirs) / min(mine)))
        print()
    ours_voxels = ours["BM_Territory/threads:1"][0]["voxels"]
    same = abs(ours_voxels - counts[0]) <= 0.01 * counts[0]
    print("territory voxels: ours %d, peer %d (%s)" % (ours_voxels, counts[0], "within 1 %" if same else "DIFFER"))
    print("Goal: the territory at least 3x faster than the peer on 8 threads.")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
