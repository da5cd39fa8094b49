#!/usr/bin/python3
"""The slice view benchmark's peer: vtkImageReslice (linear) of 512 x 512 planes, axial and
oblique (30 degrees about x, then 20 about y), one voxel apart over the frames, each mapped
through vtkImageMapToWindowLevelColors (centre 1040, width 800). Prints "plane median_ms".
"""
import os
import sys

import vtk

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vtk_peer_support import NX, NY, NZ, median_frame_ms, read_raw_volume  # noqa: E402


def main():
    path, frames = sys.argv[1], int(sys.argv[2])
    reader = read_raw_volume(path)
    print("plane median_ms", flush=True)
    for name, ax, ay in (("axial", 0.0, 0.0), ("oblique", 30.0, 20.0)):
        transform = vtk.vtkTransform()
        transform.Translate((NX - 1) / 2, (NY - 1) / 2, (NZ - 1) / 2)
        transform.RotateY(ay)
        transform.RotateX(ax)
        reslice = vtk.vtkImageReslice()
        reslice.SetInputConnection(reader.GetOutputPort())
        reslice.SetOutputDimensionality(2)
        reslice.SetInterpolationModeToLinear()
        reslice.SetOutputExtent(0, 511, 0, 511, 0, 0)
        reslice.SetOutputOrigin(-255.5, -255.5, 0)
        reslice.SetOutputSpacing(1, 1, 1)
        colours = vtk.vtkImageMapToWindowLevelColors()
        colours.SetInputConnection(reslice.GetOutputPort())
        colours.SetWindow(800)
        colours.SetLevel(1040)

        def step_to(f, transform=transform, reslice=reslice):
            m = vtk.vtkMatrix4x4()
            step = vtk.vtkTransform()
            step.DeepCopy(transform)
            step.Translate(0, 0, f - frames / 2)
            m.DeepCopy(step.GetMatrix())
            reslice.SetResliceAxes(m)

        print("%s %.2f" % (name, median_frame_ms(frames, step_to, colours.Update)), flush=True)


if __name__ == "__main__":
    main()
