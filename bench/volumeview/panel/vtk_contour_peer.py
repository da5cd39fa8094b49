"""Times vtkPlaneCutter and vtkCutter on the sphere and plane the navigation benchmark wrote
(ZX_CONTOUR_DATA): each run is the median of 20 cuts after one left out (trees, lazy set-up).
Prints "planecutter <ms per run...>", "cutter <ms per run...>" and the segment counts."""
import os
import sys

import numpy
import vtk
from vtk.util import numpy_support

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from peer_packages import polydata  # noqa: E402
from vtk_peer_support import median_frame_ms  # noqa: E402

folder = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
positions = numpy.fromfile(folder + "/positions.f32", dtype=numpy.float32).reshape(-1, 3)
triangles = numpy.fromfile(folder + "/triangles.i32", dtype=numpy.int32).reshape(-1, 3)
a, b, c, d = numpy.fromfile(folder + "/plane.f64", dtype=numpy.float64)

mesh = polydata(numpy, vtk, numpy_support, positions, triangles, point_type=numpy.float32)

# a x + b y + c z = d: the normal (a, b, c) through the plane's point nearest the origin.
n2 = a * a + b * b + c * c
plane = vtk.vtkPlane()
plane.SetNormal(a, b, c)
plane.SetOrigin(a * d / n2, b * d / n2, c * d / n2)


def segments(output):
    if output.IsA("vtkPolyData"):
        return output.GetNumberOfCells()
    total = 0
    it = output.NewIterator()
    it.InitTraversal()
    while not it.IsDoneWithTraversal():
        total += it.GetCurrentDataObject().GetNumberOfCells()
        it.GoToNextItem()
    return total


def timed(cutter):
    cutter.SetInputData(mesh)
    results = []
    for _ in range(runs):
        results.append(median_frame_ms(21, lambda f: cutter.Modified(), cutter.Update))
    return results, segments(cutter.GetOutput())


plane_cutter = vtk.vtkPlaneCutter()
plane_cutter.SetPlane(plane)
plane_cutter.SetComputeNormals(False)
plane_cutter.SetInterpolateAttributes(False)
plane_ms, plane_segments = timed(plane_cutter)

cutter = vtk.vtkCutter()
cutter.SetCutFunction(plane)
cutter.GenerateTrianglesOff()
cutter_ms, cutter_segments = timed(cutter)

print("triangles", len(triangles))
print("planecutter " + " ".join("%.3f" % t for t in plane_ms))
print("cutter " + " ".join("%.3f" % t for t in cutter_ms))
print("segments %d %d" % (plane_segments, cutter_segments))
