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
from vtk_peer_support import NX, ct_volume, median_frame_ms, read_raw_volume, turn_camera  # noqa: E402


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
            renderer.RemoveAllViewProps()
            renderer.AddVolume(ct_volume(reader, mode, threads))
            median = median_frame_ms(frames, lambda f: turn_camera(renderer, f, 0.5 * (NX - 1)), window.Render)
            print("512 %s %d %.2f" % (mode, threads, median), flush=True)


if __name__ == "__main__":
    main()
