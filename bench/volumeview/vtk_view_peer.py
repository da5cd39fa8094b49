#!/usr/bin/python3
"""The volume view benchmark's peer: VTK's fixed-point ray cast mapper on the same raw volume,
transfer function (bone and soft tissue, CT numbers + 1024), 512 x 512 pixels, parallel
projection and 36 azimuths, at the given thread counts. Prints "size mode threads median_ms".
Run under xvfb-run (one off-screen window for the whole script).
"""
import statistics
import sys
import time

import vtk

NX, NY, NZ = 512, 512, 300


def transfer(lit):
    opacity = vtk.vtkPiecewiseFunction()
    opacity.AddPoint(0, 0.0)
    opacity.AddPoint(1100, 0.0)
    opacity.AddPoint(1299.99, 0.02)
    opacity.AddPoint(1300, 0.1)
    opacity.AddPoint(1900, 1.0)
    opacity.AddPoint(4095, 1.0)
    colour = vtk.vtkColorTransferFunction()
    colour.AddRGBPoint(0, 0.8, 0.4, 0.3)
    colour.AddRGBPoint(1299.99, 0.8, 0.4, 0.3)
    colour.AddRGBPoint(1300, 1.0, 0.95, 0.85)
    colour.AddRGBPoint(4095, 1.0, 0.95, 0.85)
    prop = vtk.vtkVolumeProperty()
    prop.SetScalarOpacity(opacity)
    prop.SetColor(colour)
    prop.SetInterpolationTypeToLinear()
    if lit:
        prop.ShadeOn()
        prop.SetAmbient(0.3)
        prop.SetDiffuse(0.7)
        prop.SetSpecular(0.2)
        prop.SetSpecularPower(20)
    return prop


def main():
    path, frames = sys.argv[1], int(sys.argv[2])
    threads_list = [int(t) for t in sys.argv[3].split(",")]
    reader = vtk.vtkImageReader2()
    reader.SetFileName(path)
    reader.SetDataScalarTypeToUnsignedShort()
    reader.SetDataByteOrderToLittleEndian()
    reader.SetNumberOfScalarComponents(1)
    reader.SetDataExtent(0, NX - 1, 0, NY - 1, 0, NZ - 1)
    reader.Update()
    window = vtk.vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.SetSize(512, 512)
    renderer = vtk.vtkRenderer()
    window.AddRenderer(renderer)
    print("size mode threads median_ms", flush=True)
    for mode in ("unshaded", "shaded", "mip"):
        for threads in threads_list:
            vtk.vtkMultiThreader.SetGlobalMaximumNumberOfThreads(threads)
            mapper = vtk.vtkFixedPointVolumeRayCastMapper()
            mapper.SetInputConnection(reader.GetOutputPort())
            mapper.SetNumberOfThreads(threads)
            mapper.SetAutoAdjustSampleDistances(0)
            mapper.SetSampleDistance(1.0)
            mapper.SetImageSampleDistance(1.0)
            if mode == "mip":
                mapper.SetBlendModeToMaximumIntensity()
            volume = vtk.vtkVolume()
            volume.SetMapper(mapper)
            volume.SetProperty(transfer(mode == "shaded"))
            renderer.RemoveAllViewProps()
            renderer.AddVolume(volume)
            camera = renderer.GetActiveCamera()
            times = []
            for f in range(frames):
                camera.SetFocalPoint((NX - 1) / 2, (NY - 1) / 2, (NZ - 1) / 2)
                camera.SetPosition((NX - 1) / 2, (NY - 1) / 2 - 2000, (NZ - 1) / 2)
                camera.SetViewUp(0, 0, 1)
                camera.Azimuth(10.0 * (f % 36))
                camera.ParallelProjectionOn()
                camera.SetParallelScale(0.5 * (NX - 1))
                renderer.ResetCameraClippingRange()
                t0 = time.perf_counter()
                window.Render()
                if f > 0:
                    times.append((time.perf_counter() - t0) * 1000)
            print("512 %s %d %.2f" % (mode, threads, statistics.median(times)), flush=True)


if __name__ == "__main__":
    main()
