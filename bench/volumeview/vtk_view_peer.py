#!/usr/bin/python3
"""The volume view benchmark's peer: VTK's fixed-point ray cast mapper on the same raw volume,
transfer functions (CT numbers + 1024, the bone and soft workloads), 512 x 512 pixels, parallel
projection and turning azimuths, at the asked thread counts. Answers the same requests on
standard input as volumeview_render_view_bench --serve, one a line:
    <workload> 512 <mode> <threads> <first> <count> <frame path or ->
with the median frame time in milliseconds, after printing the checksum of the volume as VTK
holds it. Run under xvfb-run (one off-screen window for the whole script).
"""
import os
import sys

import vtk

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vtk_peer_support import (NX, ct_volume, median_frame_ms, read_raw_volume, save_ppm,  # noqa: E402
                              serve_requests, turn_camera, volume_checksum)


def main():
    reader = read_raw_volume(sys.argv[1])
    window = vtk.vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.SetSize(512, 512)
    renderer = vtk.vtkRenderer()
    window.AddRenderer(renderer)

    def handle(fields):
        workload, size, mode, threads, first, count, path = fields[:7]
        threads, first, count = int(threads), int(first), int(count)
        if size != "512" or mode not in ("unshaded", "shaded", "mip") or workload not in ("bone", "soft"):
            raise ValueError("bad request")
        renderer.RemoveAllViewProps()
        renderer.AddVolume(ct_volume(reader, mode, threads, workload))

        def prepare(k):
            if k == 1 and path != "-":
                save_ppm(window, path)
            turn_camera(renderer, first + k, 0.5 * (NX - 1))

        return "%.3f" % median_frame_ms(count + 1, prepare, window.Render)

    serve_requests(volume_checksum(reader), handle)


if __name__ == "__main__":
    main()
