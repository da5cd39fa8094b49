#!/usr/bin/python3
"""Renders the ray-casting benchmark's volume through VTK's fixed-point ray cast mapper.

Same volume file, transfer function, views, image sizes and thread counts as
engine_raycast_bench; prints "size mode threads median_ms" lines and saves frame 0 of each
size and mode as PNG. Run under xvfb-run (one off-screen window for the whole script).
"""
import os
import statistics
import sys
import time

import vtk
from vtk.util import numpy_support  # noqa: F401  (keeps numpy-backed arrays available)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vtk_peer_support import NX, NY, NZ, ct_volume_property, read_raw_volume  # noqa: E402



def main():
    path = sys.argv[1]
    prefix = sys.argv[2]
    frames = int(sys.argv[3]) if len(sys.argv) > 3 else 36
    threads_list = [int(t) for t in sys.argv[4].split(",")] if len(sys.argv) > 4 else [15, 8, 1]
    reader = read_raw_volume(path)

    window = vtk.vtkRenderWindow()
    window.SetOffScreenRendering(1)
    renderer = vtk.vtkRenderer()
    renderer.SetBackground(0, 0, 0)
    window.AddRenderer(renderer)

    print("size mode threads median_ms", flush=True)
    for size in (512, 1024):
        window.SetSize(size, size)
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
                volume.SetProperty(ct_volume_property(mode == "shaded"))
                renderer.RemoveAllViewProps()
                renderer.AddVolume(volume)
                camera = renderer.GetActiveCamera()
                times = []
                for f in range(frames):
                    azimuth = 10.0 * (f % 36)
                    camera.SetFocalPoint((NX - 1) / 2, (NY - 1) / 2, (NZ - 1) / 2)
                    camera.SetPosition((NX - 1) / 2, (NY - 1) / 2 - 2000, (NZ - 1) / 2)
                    camera.SetViewUp(0, 0, 1)
                    camera.Azimuth(azimuth)
                    camera.ParallelProjectionOn()
                    camera.SetParallelScale(0.75 * (NX - 1))
                    renderer.ResetCameraClippingRange()
                    t0 = time.perf_counter()
                    window.Render()
                    t1 = time.perf_counter()
                    if f > 0:
                        times.append((t1 - t0) * 1000)
                    if f == 0 and threads == threads_list[0]:
                        grab = vtk.vtkWindowToImageFilter()
                        grab.SetInput(window)
                        grab.Update()
                        writer = vtk.vtkPNGWriter()
                        writer.SetFileName("%s_vtk_%d_%s.png" % (prefix, size, mode))
                        writer.SetInputConnection(grab.GetOutputPort())
                        writer.Write()
                print("%d %s %d %.2f" % (size, mode, threads, statistics.median(times)), flush=True)


if __name__ == "__main__":
    main()
