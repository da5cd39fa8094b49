"""What the benchmarks' VTK peers share: the raw volume the C++ benchmarks write (512 x 512 x 300,
16-bit little-endian, no header) read into VTK, the CT transfer function they render with (bone
and soft tissue, CT numbers + 1024), the ray-cast volume and the turning camera of the
ray-casting benchmarks, and the median frame time with the first frame (caches, lazy set-up)
left out.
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
    # Without these VTK reads the file as 2-D slices (every slice the file's last one) and flips
    # each one in y; the peers must render the volume our benchmarks render.
    reader.SetFileDimensionality(3)
    reader.FileLowerLeftOn()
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


def ct_volume_property(lit):
    """The benchmarks' transfer function as a vtkVolumeProperty, shaded when lit."""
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
    else:
        prop.ShadeOff()
    return prop


def ct_volume(reader, mode, threads):
    """The reader's volume through vtkFixedPointVolumeRayCastMapper on the given threads, one
    sample per voxel and pixel; mode "unshaded", "shaded" or "mip"."""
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
