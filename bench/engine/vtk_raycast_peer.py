#!/usr/bin/python3
"""Renders the ray-casting benchmark's volume through VTK's fixed-point ray cast mapper.

Same volume file, transfer functions, views, image sizes and thread counts as
engine_raycast_bench, and the same requests on standard input, one a line:
    <workload> <size> <mode> <threads> <first> <count> <frame path or ->
renders azimuth index first untimed (saved as PPM unless the path is "-"), then the count
azimuths after it, and answers the median time in milliseconds. It first prints the checksum of
the volume as VTK holds it. Run under xvfb-run (one off-screen window for the whole script).
Threads 0 asks for VTK's GPU ray cast mapper (the peer of our CUDA cells) with the same
property; it needs a GPU-backed OpenGL context to mean anything.
"""
import os
import sys

import vtk

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vtk_peer_support import (NX, ct_volume, mapped_volume, median_frame_ms, read_raw_volume,  # noqa: E402
                              save_ppm, serve_requests, turn_camera, volume_checksum)


def gpu_volume(reader, mode, workload):
    """The reader's volume through vtkGPUVolumeRayCastMapper, one sample per voxel."""
    mapper = vtk.vtkGPUVolumeRayCastMapper()
    mapper.SetInputConnection(reader.GetOutputPort())
    mapper.SetAutoAdjustSampleDistances(0)
    mapper.SetSampleDistance(1.0)
    return mapped_volume(mapper, mode, workload)


def main():
    reader = read_raw_volume(sys.argv[1])

    window = vtk.vtkRenderWindow()
    window.SetOffScreenRendering(1)
    renderer = vtk.vtkRenderer()
    renderer.SetBackground(0, 0, 0)
    window.AddRenderer(renderer)

    def handle(fields):
        workload, size, mode, threads, first, count, path = fields[:7]
        size, threads, first, count = int(size), int(threads), int(first), int(count)
        if mode not in ("unshaded", "shaded", "mip") or workload not in ("bone", "soft"):
            raise ValueError("bad request")
        window.SetSize(size, size)
        renderer.RemoveAllViewProps()
        if threads == 0:
            renderer.AddVolume(gpu_volume(reader, mode, workload))
        else:
            renderer.AddVolume(ct_volume(reader, mode, threads, workload))

        def prepare(k):
            # The window still shows the untimed first frame while the next one is prepared.
            if k == 1 and path != "-":
                save_ppm(window, path)
            turn_camera(renderer, first + k, 0.75 * (NX - 1))

        return "%.3f" % median_frame_ms(count + 1, prepare, window.Render)

    serve_requests(volume_checksum(reader), handle)


if __name__ == "__main__":
    main()
