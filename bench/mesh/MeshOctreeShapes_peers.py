#!/usr/bin/python3
"""The triangle octree over four fine meshes against VTK's cell locators on the same meshes, rays,
points and boxes, in one run.

Usage: /usr/bin/python3 bench/mesh/MeshOctreeShapes_peers.py [build directory] [mesh ...]

For each mesh (torus, sphere400, sphere500, turned; all four unless named) runs the benchmark
in a process of its own, which builds the triangle octree (block size 0) and reports its time
and the process's peak memory (mesh included), then times 10,000 ray picks (the scene's pick,
over the octree of the float mesh), 10,000 nearest-point queries near the surface and 10,000
far from it and 1,000 box queries; it writes the mesh as PLY and the queries as text. Then reads the same files and times vtkCellLocator and
vtkStaticCellLocator: BuildLocator, IntersectWithLine over the same rays (as long segments),
FindClosestPoint for the same points and FindCellsWithinBounds for the same boxes. Prints the
times, the ratios (the locator's time over ours: above 1 is faster than the locator) and the
goals: a build under 1 s and 600 MB, and every query at least as fast as the faster locator.
Each figure is the median of several runs on a shared machine. Installs python3-vtk9 when it is
missing.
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
MESHES = ("torus", "sphere400", "sphere500", "turned")
QUERIES = ("Picks", "NearestNear", "NearestFar", "Boxes")


def run_ours(build_dir, mesh, folder):
    binary = os.path.join(build_dir, "bench", "mesh", "mesh_octree_shapes_bench")
    results = {}
    for b in benchmark_medians(binary, ["--mesh=" + mesh, "--files=" + folder], REPEATS):
        name = b["name"].split("/")[0].replace("BM_", "")
        results[name] = b["real_time"] / 1000.0
        if name == "Build":
            results["peak_MB"] = b["peak_MB"]
            results["triangles"] = b["triangles"]
    return results


def read_rows(path):
    with open(path) as f:
        return [tuple(float(v) for v in line.split()) for line in f if line.strip()]


def median_time(run):
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def run_peer(vtk, kind, mesh, rays, near, far, boxes):
    result = {}

    def build():
        locator = kind()
        locator.SetDataSet(mesh)
        locator.BuildLocator()
        return locator

    result["Build"] = median_time(build)
    locator = build()
    segments = [(r[:3], tuple(r[k] + 10.0 * (r[k + 3] - r[k]) for k in range(3))) for r in rays]

    def picks():
        t, x, pcoords = vtk.reference(0.0), [0.0, 0.0, 0.0], [0.0, 0.0, 0.0]
        sub, cell = vtk.reference(0), vtk.reference(0)
        generic = vtk.vtkGenericCell()
        hits = 0
        for p1, p2 in segments:
            hits += locator.IntersectWithLine(p1, p2, 0.0, t, x, pcoords, sub, cell, generic)
        result["hits"] = hits

    def closest(points):
        def run():
            point = [0.0, 0.0, 0.0]
            cell, sub, dist2 = vtk.reference(0), vtk.reference(0), vtk.reference(0.0)
            generic = vtk.vtkGenericCell()
            for p in points:
                locator.FindClosestPoint(p, point, generic, cell, sub, dist2)
        return run

    def within():
        ids = vtk.vtkIdList()
        for b in boxes:
            locator.FindCellsWithinBounds((b[0], b[3], b[1], b[4], b[2], b[5]), ids)

    result["Picks"] = median_time(picks)
    result["NearestNear"] = median_time(closest(near))
    result["NearestFar"] = median_time(closest(far))
    result["Boxes"] = median_time(within)
    return result


def main():
    args = sys.argv[1:]
    build_dir = os.path.abspath(args[0] if args and args[0] not in MESHES else os.path.join(HERE, "..", "..", "build"))
    meshes = [a for a in args if a in MESHES] or list(MESHES)
    ensure_python_packages({"vtk": "python3-vtk9"})
    import vtk

    print("Times are medians of %d runs on a shared machine (noisy); ratio = locator time / ours.\n" % REPEATS)
    short = []
    for name in meshes:
        folder = tempfile.mkdtemp(prefix="octree-shapes-peers-")
        try:
            ours = run_ours(build_dir, name, folder)
            mesh = read_ply(vtk, os.path.join(folder, "mesh.ply"))
            rays = read_rows(os.path.join(folder, "rays.txt"))
            near, far = read_rows(os.path.join(folder, "near.txt")), read_rows(os.path.join(folder, "far.txt"))
            boxes = read_rows(os.path.join(folder, "boxes.txt"))
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        peers = {"vtkCellLocator": run_peer(vtk, vtk.vtkCellLocator, mesh, rays, near, far, boxes),
                 "vtkStaticCellLocator": run_peer(vtk, vtk.vtkStaticCellLocator, mesh, rays, near, far, boxes)}
        print("%s: %d triangles" % (name, ours["triangles"]))
        print("  %-34s %9s %9s %7s %9s %7s" % ("", "ours s", "cell s", "ratio", "static s", "ratio"))
        cell, static = peers["vtkCellLocator"], peers["vtkStaticCellLocator"]
        labels = {"Build": "build", "Picks": "10,000 ray picks", "NearestNear": "10,000 nearest, near the surface",
                  "NearestFar": "10,000 nearest, far from it", "Boxes": "1,000 box queries"}
        for key in ("Build",) + QUERIES:
            print("  %-34s %9.3f %9.3f %6.2fx %9.3f %6.2fx" % (labels[key], ours[key], cell[key], cell[key] / ours[key],
                                                            static[key], static[key] / ours[key]))
        print("  peak memory of the build (mesh included): %.0f MB; locator hits %d of %d rays"
              % (ours["peak_MB"], cell["hits"], len(rays)))
        if ours["Build"] >= 1.0 or ours["peak_MB"] >= 600:
            short.append("%s build %.2f s, %.0f MB" % (name, ours["Build"], ours["peak_MB"]))
        for key in QUERIES:
            if min(cell[key], static[key]) < ours[key]:
                short.append("%s %s %.2fx the faster locator" % (name, labels[key], min(cell[key], static[key]) / ours[key]))
        print()
    print("Goals (build under 1 s and 600 MB, queries at least as fast as the faster locator): %s"
          % ("met" if not short else "NOT met: " + "; ".join(short)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
