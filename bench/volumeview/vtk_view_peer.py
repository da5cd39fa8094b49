#!/usr/bin/python3
"""The volume view benchmark's peer: VTK's fixed-point ray cast mapper on the same raw volume,
transfer function (bone and soft tissue, CT numbers + 1024), 512 x 512 pixels, parallel
projection and 36 azimuths, at the given thread counts. Prints "size mode threads median_ms".
Run under xvfb-run (one off-screen window for the whole script).
"""
import os
import sys

import vtk

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vtk_peer_support import NX, NY, NZ, ct_volume_property, median_frame_ms, read_raw_volume  # noqa: E402



def main():
    path, frames = sys.argv[1], int(sys.argv[2])
    threads_list = [int(t) for t in sys.argv[3].split(",")]
    reader = read_raw_volume(path)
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
            volume.SetProperty(ct_volume_property(mode == "shaded"))
            renderer.RemoveAllViewProps()
            renderer.AddVolume(volume)
            camera = renderer.GetActiveCamera()

            def turn_to(f, camera=camera):
                camera.SetFocalPoint((NX - 1) / 2, (NY - 1) / 2, (NZ - 1) / 2)
                camera.SetPosition((NX - 1) / 2, (NY - 1) / 2 - 2000, (NZ - 1) / 2)
                camera.SetViewUp(0, 0, 1)
                camera.Azimuth(10.0 * (f % 36))
                camera.ParallelProjectionOn()
                camera.SetParallelScale(0.5 * (NX - 1))
                renderer.ResetCameraClippingRange()

            median = median_frame_ms(frames, turn_to, window.Render)
            print("512 %s %d %.2f" % (mode, threads, median), flush=True)


if __name__ == "__main__":
    main()
