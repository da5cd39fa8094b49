"""What the volume view benchmarks' VTK peers share: the raw volume the C++ benchmarks write
(512 x 512 x 300, 16-bit little-endian, no header) read into VTK, and the median frame time
with the first frame (caches, lazy set-up) left out.
"""
import statistics
import time

import vtk

NX, NY, NZ = 512, 512, 300


def read_raw_volume(path):
    """A vtkImageReader2, updated, over the benchmark's raw volume at path."""
    reader = vtk.vtkImageReader2()
    reader.SetFileName(path)
    reader.SetDataScalarTypeToUnsignedShort()
    reader.SetDataByteOrderToLittleEndian()
    reader.SetNumberOfScalarComponents(1)
    reader.SetDataExtent(0, NX - 1, 0, NY - 1, 0, NZ - 1)
    reader.Update()
    return reader


def median_frame_ms(frames, prepare, run):
    """Calls prepare(f) then run() for each frame f; the median time of run() in milliseconds
    over all frames but the first."""
    times = []
    for f in range(frames):
        prepare(f)
        t0 = time.perf_counter()
        run()
        if f > 0:
            times.append((time.perf_counter() - t0) * 1000)
    return statistics.median(times)
