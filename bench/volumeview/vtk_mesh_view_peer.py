#!/usr/bin/python3
"""The mesh-in-volume benchmark's peer: VTK's fixed-point ray cast mapper on the same raw volume
and transfer function (unshaded), with a sphere of radius 100 voxels about the volume centre as
an opaque actor of 50 k, 500 k and 2 M triangles, 512 x 512 pixels, parallel projection, turning
10 degrees a frame, at the given thread count. Prints "triangles median_ms".
Run under xvfb-run (one off-screen window for the whole script).
"""
import os
import sys

import vtk

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vtk_peer_support import NX, NY, NZ, ct_volume, median_frame_ms, read_raw_volume, turn_camera  # noqa: E402

# theta x phi resolutions of 2 x theta x (phi - 1) triangles, as the benchmark's spheres.
SPHERES = ((200, 126), (625, 401), (1000, 1001))


def main():
    path, frames, threads = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    reader = read_raw_volume(path)
    window = vtk.vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.SetSize(512, 512)
    renderer = vtk.vtkRenderer()
    window.AddRenderer(renderer)
    print("triangles median_ms", flush=True)
    for theta, phi in SPHERES:
        source = vtk.vtkSphereSource()
        source.SetCenter((NX - 1) / 2, (NY - 1) / 2, (NZ - 1) / 2)
        source.SetRadius(100)
        source.SetThetaResolution(theta)
        source.SetPhiResolution(phi)
        source.Update()
        mapper = vtk.vtkPolyDataMapper()
        mapper.SetInputConnection(source.GetOutputPort())
        actor = vtk.vtkActor()
        actor.SetMapper(mapper)
        actor.GetProperty().SetColor(220 / 255, 120 / 255, 90 / 255)
        actor.GetProperty().SetOpacity(1.0)
        renderer.RemoveAllViewProps()
        renderer.AddVolume(ct_volume(reader, "unshaded", threads))
        renderer.AddActor(actor)
        median = median_frame_ms(frames, lambda f: turn_camera(renderer, f, 0.5 * (NX - 1)), window.Render)
        print("%d %.2f" % (source.GetOutput().GetNumberOfPolys(), median), flush=True)


if __name__ == "__main__":
    main()
