"""What the benchmarks' VTK peers share: the raw volume the C++ benchmarks write (512 x 512 x 300,
16-bit little-endian, no header) read into VTK and its checksum as VTK holds it, the CT transfer
functions they render with (CT numbers + 1024; "bone": a faint soft-tissue ramp from 1100 and
bone, "soft": the ramp from 1000), the ray-cast volume and the turning camera of the ray-casting
benchmarks, the median frame time with the first frame (caches, lazy set-up) left out, frames
saved as PPM, and the request loop of the interleaved rounds.
"""
import statistics
import sys
import time

import vtk
from vtk.util import numpy_support

NX, NY, NZ = 512, 512, 300


def read_raw_volume(path):
    """A vtkImageReader2, updated, over the benchmark's raw volume at path."""
    reader = vtk.vtkImageReader2()
    reader.SetFileName(path)
    reader.SetDataScalarTypeToUnsignedShort()
    reader.SetDataByteOrderToLittleEndian()
    reader.SetNumberOfScalarComponents(1)
    # Without these VTK reads the file as 2-D slices (every slice the file's last one) and flips
    # each one in y; the peers must render the volume our benchmarks render.
    reader.SetFileDimensionality(3)
    reader.FileLowerLeftOn()
    reader.SetDataExtent(0, NX - 1, 0, NY - 1, 0, NZ - 1)
    reader.Update()
    return reader


def volume_checksum(reader):
    """The checksum the C++ benchmarks print for their volume, over the volume as VTK holds it:
    the sum of value times (index + 1) over the voxels, x fastest, modulo 2^64."""
    import numpy

    values = numpy_support.vtk_to_numpy(reader.GetOutput().GetPointData().GetScalars())
    total = 0
    chunk = 1 << 22
    for start in range(0, values.size, chunk):
        part = values[start:start + chunk].astype(numpy.uint64)
        index = numpy.arange(start + 1, start + 1 + part.size, dtype=numpy.uint64)
        total = (total + int(numpy.sum(part * index, dtype=numpy.uint64))) % (1 << 64)
    return total


def save_ppm(window, path):
    """The window's colour buffer as a binary PPM, top row first."""
    grab = vtk.vtkWindowToImageFilter()
    grab.SetInput(window)
    grab.SetInputBufferTypeToRGB()
    grab.ReadFrontBufferOff()
    grab.Update()
    image = grab.GetOutput()
    w, h, _ = image.GetDimensions()
    rgb = numpy_support.vtk_to_numpy(image.GetPointData().GetScalars()).reshape(h, w, -1)[::-1, :, :3]
    with open(path, "wb") as out:
        out.write(b"P6\n%d %d\n255\n" % (w, h))
        out.write(rgb.astype("uint8").tobytes())


def serve_requests(checksum, handle):
    """The peer's side of the interleaved rounds: prints "checksum <n>", then answers each
    request line from standard input with handle(fields) (a line of text), until input ends."""
    print("checksum %d" % checksum, flush=True)
    for line in sys.stdin:
        fields = line.split()
        if not fields:
            continue
        try:
            answer = handle(fields)
        except (ValueError, IndexError) as error:
            answer = "error %s" % error
        print(answer, flush=True)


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


def ct_volume_property(lit, workload="bone"):
    """The benchmarks' transfer function of the workload as a vtkVolumeProperty, shaded when
    lit."""
    ramp_start, ramp_top = (1000, 0.03) if workload == "soft" else (1100, 0.02)
    opacity = vtk.vtkPiecewiseFunction()
    opacity.AddPoint(0, 0.0)
    opacity.AddPoint(ramp_start, 0.0)
    opacity.AddPoint(1299.99, ramp_top)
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
    else:
        prop.ShadeOff()
    return prop


def ct_volume(reader, mode, threads, workload="bone"):
    """The reader's volume through vtkFixedPointVolumeRayCastMapper on the given threads, one
    sample per voxel and pixel; mode "unshaded", "shaded" or "mip", workload "bone" or
    "soft"."""
    vtk.vtkMultiThreader.SetGlobalMaximumNumberOfThreads(threads)
    mapper = vtk.vtkFixedPointVolumeRayCastMapper()
    mapper.SetInputConnection(reader.GetOutputPort())
    mapper.SetNumberOfThreads(threads)
    mapper.SetAutoAdjustSampleDistances(0)
    mapper.SetSampleDistance(1.0)
    mapper.SetImageSampleDistance(1.0)
    return mapped_volume(mapper, mode, workload)


def mapped_volume(mapper, mode, workload):
    """A vtkVolume of the mapper, in maximum intensity blending for mode "mip", with the CT
    property of the mode and workload."""
    if mode == "mip":
        mapper.SetBlendModeToMaximumIntensity()
    volume = vtk.vtkVolume()
    volume.SetMapper(mapper)
    volume.SetProperty(ct_volume_property(mode == "shaded", workload))
    return volume


def turn_camera(renderer, f, scale):
    """The benchmarks' view of frame f: parallel projection, azimuth 10 degrees a frame around the
    volume's centre, the given parallel scale."""
    camera = renderer.GetActiveCamera()
    camera.SetFocalPoint((NX - 1) / 2, (NY - 1) / 2, (NZ - 1) / 2)
    camera.SetPosition((NX - 1) / 2, (NY - 1) / 2 - 2000, (NZ - 1) / 2)
    camera.SetViewUp(0, 0, 1)
    camera.Azimuth(10.0 * (f % 36))
    camera.ParallelProjectionOn()
    camera.SetParallelScale(scale)
    renderer.ResetCameraClippingRange()
