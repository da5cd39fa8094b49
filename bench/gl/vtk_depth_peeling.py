#!/usr/bin/python3
"""The peer of gl_bench's BM_TransparentSpheresResolved: the same eight transparent spheres
rendered with VTK's depth peeling at 1024 x 1024. Prints milliseconds per frame; with an image
path, saves the first frame there."""
import sys
import time

import vtk

SIDE = 1024
FRAMES = int(sys.argv[1]) if len(sys.argv) > 1 else 10
IMAGE = sys.argv[2] if len(sys.argv) > 2 else None

renderer = vtk.vtkRenderer()
renderer.SetBackground(0, 0, 0)
renderer.SetUseDepthPeeling(True)
renderer.SetMaximumNumberOfPeels(64)
renderer.SetOcclusionRatio(0.0)
window = vtk.vtkRenderWindow()
window.SetOffScreenRendering(True)
window.SetSize(SIDE, SIDE)
window.SetAlphaBitPlanes(True)
window.SetMultiSamples(0)
window.AddRenderer(renderer)

triangles = 0
for i in range(8):
    source = vtk.vtkSphereSource()
    source.SetCenter(0.5 if i & 1 else -0.5, 0.5 if i & 2 else -0.5, 0.5 if i & 4 else -0.5)
    source.SetRadius(0.8)
    source.SetThetaResolution(220)
    source.SetPhiResolution(181)
    source.Update()
    triangles += source.GetOutput().GetNumberOfPolys()
    mapper = vtk.vtkPolyDataMapper()
    mapper.SetInputConnection(source.GetOutputPort())
    actor = vtk.vtkActor()
    actor.SetMapper(mapper)
    prop = actor.GetProperty()
    prop.SetColor(128 / 255.0, 128 / 255.0, 128 / 255.0)
    prop.SetOpacity(77 / 255.0)
    prop.LightingOff()
    renderer.AddActor(actor)

camera = renderer.GetActiveCamera()
camera.SetPosition(0, 0, 6)
camera.SetFocalPoint(0, 0, 0)
camera.SetViewUp(0, 1, 0)
camera.SetViewAngle(30)
camera.SetClippingRange(1, 20)

window.Render()
if IMAGE:
    grab = vtk.vtkWindowToImageFilter()
    grab.SetInput(window)
    grab.SetInputBufferTypeToRGB()
    grab.ReadFrontBufferOff()
    grab.Update()
    writer = vtk.vtkPNGWriter()
    writer.SetFileName(IMAGE)
    writer.SetInputConnection(grab.GetOutputPort())
    writer.Write()

start = time.perf_counter()
for _ in range(FRAMES):
    camera.Modified()
    window.Render()
elapsed = (time.perf_counter() - start) / FRAMES
print("triangles %d" % triangles)
print("ms_per_frame %.1f" % (elapsed * 1000.0))
