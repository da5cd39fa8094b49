#!/usr/bin/python3
"""The slice view benchmark against vtkImageReslice, in rounds.

vtkImageReslice (linear) cuts 512 x 512 planes, axial, coronal, sagittal and oblique (30 degrees
about x, then 20 about y), one voxel apart over the frames, each mapped through
vtkImageMapToWindowLevelColors (centre 1040, width 800), on the thread counts asked for. Our
benchmark runs as a server in a child process; every round runs each case once on our side and
then on VTK's, so that the machine's load falls on both. Prints every round's figures, then the
medians over the rounds and the ratios.

Usage: vtk_reslice_peer.py <our benchmark> <raw volume> <frames> <rounds> <thread counts, comma separated>
"""
import os
import statistics
import subprocess
import sys

import vtk

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vtk_peer_support import NX, NY, NZ, median_frame_ms, read_raw_volume  # noqa: E402

PLANES = (("axial", 0.0, 0.0), ("coronal", 90.0, 0.0), ("sagittal", 0.0, 90.0), ("oblique", 30.0, 20.0))


def vtk_case(reader, about_x, about_y, threads, frames):
    """The median time of one resliced and window-mapped frame, in milliseconds."""
    vtk.vtkMultiThreader.SetGlobalMaximumNumberOfThreads(threads)
    transform = vtk.vtkTransform()
    transform.Translate((NX - 1) / 2, (NY - 1) / 2, (NZ - 1) / 2)
    transform.RotateY(about_y)
    transform.RotateX(about_x)
    reslice = vtk.vtkImageReslice()
    reslice.SetInputConnection(reader.GetOutputPort())
    reslice.SetOutputDimensionality(2)
    reslice.SetInterpolationModeToLinear()
    reslice.SetOutputExtent(0, 511, 0, 511, 0, 0)
    reslice.SetOutputOrigin(-255.5, -255.5, 0)
    reslice.SetOutputSpacing(1, 1, 1)
    reslice.SetNumberOfThreads(threads)
    colours = vtk.vtkImageMapToWindowLevelColors()
    colours.SetInputConnection(reslice.GetOutputPort())
    colours.SetWindow(800)
    colours.SetLevel(1040)
    colours.SetNumberOfThreads(threads)

    def step_to(f):
        m = vtk.vtkMatrix4x4()
        step = vtk.vtkTransform()
        step.DeepCopy(transform)
        step.Translate(0, 0, f - frames / 2)
        m.DeepCopy(step.GetMatrix())
        reslice.SetResliceAxes(m)

    return median_frame_ms(frames, step_to, colours.Update)


def main():
    bench, path, frames, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    thread_counts = [int(t) for t in sys.argv[5].split(",")]
    reader = read_raw_volume(path)
    ours = subprocess.Popen([bench, "--serve", "--frames", str(frames)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True, bufsize=1)
    header = ours.stdout.readline()
    if not header.startswith("plane"):
        sys.exit("our benchmark did not start")
    cases = []
    for plane, _, _ in PLANES:
        for road in ("engine", "slice"):
            for threads in sorted(set([1] + thread_counts)):
                cases.append((plane, road, threads, "fast"))
            cases.append((plane, road, 1, "general"))
    results = {}
    vtk_results = {}
    print("round plane road threads paths frame_ms image_ms window_ms vtk_ms load", flush=True)
    for r in range(rounds):
        for plane, about_x, about_y in PLANES:
            for case in [c for c in cases if c[0] == plane]:
                ours.stdin.write("%s %s %d %s\n" % case)
                ours.stdin.flush()
                f = ours.stdout.readline().split()
                times = tuple(float(v) for v in f[4:7])
                results.setdefault(case, []).append(times)
                v = vtk_case(reader, about_x, about_y, case[2], frames)
                vtk_results.setdefault((plane, case[2]), []).append(v)
                load = os.getloadavg()[0]
                print("%d %s %s %d %s %.3f %.3f %.3f %.3f %.1f" % ((r, ) + case + times + (v, load)), flush=True)
    ours.stdin.close()
    ours.wait()

    def med(values):
        return statistics.median(values)

    print()
    print("medians over %d rounds; vtk = vtkImageReslice + window mapping on the same thread count" % rounds)
    print("plane road threads picture_ms repaint_ms window_ms vtk_ms vtk/picture vtk/repaint goal")
    for case in cases:
        if case[3] != "fast":
            continue
        plane, road, threads, _ = case
        frame = med([t[0] for t in results[case]])
        image = med([t[1] for t in results[case]])
        window = med([t[2] for t in results[case]])
        v = med(vtk_results[(plane, threads)])
        goal = "met" if v / image >= 2 and v / frame >= 1 else "short"
        print("%s %s %d %.3f %.3f %.3f %.3f %.2f %.2f %s" % (plane, road, threads, image, frame, window, v, v / image,
                                                             v / frame, goal))
    print()
    print("one thread, general paths (before) / fast paths")
    print("plane road picture_before picture_now before/now repaint_before repaint_now before/now")
    for plane, _, _ in PLANES:
        for road in ("engine", "slice"):
            before = results[(plane, road, 1, "general")]
            now = results[(plane, road, 1, "fast")]
            bi, ni = med([t[1] for t in before]), med([t[1] for t in now])
            bf, nf = med([t[0] for t in before]), med([t[0] for t in now])
            print("%s %s %.3f %.3f %.2f %.3f %.3f %.2f" % (plane, road, bi, ni, bi / ni, bf, nf, bf / nf))


if __name__ == "__main__":
    main()
