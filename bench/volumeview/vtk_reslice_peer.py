#!/usr/bin/python3
"""The slice view benchmark's peer: vtkImageReslice (linear) of 512 x 512 planes, axial and
oblique (30 degrees about x, then 20 about y), one voxel apart over the frames, each mapped
through vtkImageMapToWindowLevelColors (centre 1040, width 800). Prints "plane median_ms".
"""
import statistics
import sys
import time

import vtk

NX, NY, NZ = 512, 512, 300


def main():
    path, frames = sys.argv[1], int(sys.argv[2])
    reader = vtk.vtkImageReader2()
    reader.SetFileName(path)
    reader.SetDataScalarTypeToUnsignedShort()
    reader.SetDataByteOrderToLittleEndian()
    reader.SetNumberOfScalarComponents(1)
    reader.SetDataExtent(0, NX - 1, 0, NY - 1, 0, NZ - 1)
    reader.Update()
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
        times = []
        for f in range(frames):
            m = vtk.vtkMatrix4x4()
            step = vtk.vtkTransform()
            step.DeepCopy(transform)
            step.Translate(0, 0, f - frames / 2)
            m.DeepCopy(step.GetMatrix())
            reslice.SetResliceAxes(m)
            t0 = time.perf_counter()
            colours.Update()
            if f > 0:
                times.append((time.perf_counter() - t0) * 1000)
        print("%s %.2f" % (name, statistics.median(times)), flush=True)


if __name__ == "__main__":
    main()
