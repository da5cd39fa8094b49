#!/usr/bin/python3
"""Renders the ray-casting benchmark's volume through VTK's fixed-point ray cast mapper.

Same volume file, transfer function, views, image sizes and thread counts as
engine_raycast_bench; prints "size mode threads median_ms" lines and saves frame 0 of each
size and mode as PNG. Run under xvfb-run (one off-screen window for the whole script).
"""
import os
import sys

import vtk

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vtk_peer_support import NX, ct_volume, median_frame_ms, read_raw_volume, turn_camera  # noqa: E402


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
                renderer.RemoveAllViewProps()
                renderer.AddVolume(ct_volume(reader, mode, threads))

                def prepare(f, size=size, mode=mode, threads=threads):
                    # The window still shows frame 0 while frame 1 is prepared.
                    if f == 1 and threads == threads_list[0]:
                        save_png(window, "%s_vtk_%d_%s.png" % (prefix, size, mode))
                    turn_camera(renderer, f, 0.75 * (NX - 1))

                median = median_frame_ms(frames, prepare, window.Render)
                print("%d %s %d %.2f" % (size, mode, threads, median), flush=True)


def save_png(window, path):
    grab = vtk.vtkWindowToImageFilter()
    grab.SetInput(window)
    grab.Update()
    writer = vtk.vtkPNGWriter()
    writer.SetFileName(path)
    writer.SetInputConnection(grab.GetOutputPort())
    writer.Write()


if __name__ == "__main__":
    main()
