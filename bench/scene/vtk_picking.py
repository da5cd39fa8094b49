"""Times vtkCellLocator on the mesh and rays the scene benchmark wrote (ZX_PICK_DATA)."""
import os
import sys
import time

import numpy
import vtk
from vtk.util import numpy_support

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from peer_packages import polydata  # noqa: E402

folder = sys.argv[1]
positions = numpy.fromfile(folder + "/positions.f32", dtype=numpy.float32).reshape(-1, 3)
triangles = numpy.fromfile(folder + "/triangles.i32", dtype=numpy.int32).reshape(-1, 3)
rays = numpy.fromfile(folder + "/rays.f32", dtype=numpy.float32).reshape(-1, 6)

mesh = polydata(numpy, vtk, numpy_support, positions, triangles)

locator = vtk.vtkCellLocator()
locator.SetDataSet(mesh)
locator.BuildLocator()

t = vtk.mutable(0.0)
x = [0.0, 0.0, 0.0]
pcoords = [0.0, 0.0, 0.0]
sub = vtk.mutable(0)
cell = vtk.mutable(0)
start = time.perf_counter()
hits = 0
for ray in rays:
    o = ray[:3].astype(float)
    end = o + ray[3:].astype(float) * 1000.0
    # The nearest crossing of the line from the origin through the mesh.
    if locator.IntersectWithLine(o, end, 1e-6, t, x, pcoords, sub, cell):
        hits += 1
elapsed = time.perf_counter() - start
print("triangles", len(triangles))
print("hits", hits)
print("ms", elapsed * 1000.0)
