#!/bin/sh
# Frame time of the order-independent transparency against VTK's depth peeling on the same
# scene (eight overlapping transparent spheres, 633,600 triangles, 1024 x 1024), in one run
# under one X server, and how far the two pictures are apart in grey levels.
#
# Usage: bench/gl/compare_vtk_depth_peeling.sh [build directory] [frames]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
. "$here/../peer_support.sh"
build=${1:-build}
frames=${2:-10}
bench="$build/bench/gl/gl_bench"
[ -x "$bench" ] || { echo "no benchmark at $bench (build the gl_bench target)" >&2; exit 1; }

ensure_python_peer "vtk, numpy" python3-vtk9 python3-numpy

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

run_under_one_x_server "$work" 1280x1280 <<RUN
ZX_GL_BENCH_IMAGE="$work/ours.png" "$bench" --benchmark_min_time=2 --benchmark_format=csv \
    2>/dev/null >"$work/ours.csv"
/usr/bin/python3 "$here/vtk_depth_peeling.py" "$frames" "$work/vtk.png" >"$work/vtk.txt"
RUN

/usr/bin/python3 - "$work" <<'PY'
import csv, sys
import numpy
import vtk

work = sys.argv[1]
ours = {}
for row in csv.reader(open(work + "/ours.csv")):
    if row and row[0].startswith('"BM_') or (row and row[0].startswith("BM_")):
        ours[row[0].strip('"').split("/")[0]] = float(row[2]) / 1e6 if row[4] == "ns" else float(row[2])
vtk_ms = float([l.split()[1] for l in open(work + "/vtk.txt") if l.startswith("ms_per_frame")][0])

def load(path):
    reader = vtk.vtkPNGReader()
    reader.SetFileName(path)
    reader.Update()
    image = reader.GetOutput()
    w, h, _ = image.GetDimensions()
    data = vtk.util.numpy_support.vtk_to_numpy(image.GetPointData().GetScalars())
    return data.reshape(h, w, -1)[:, :, :3].astype(int)

import vtk.util.numpy_support
a = load(work + "/ours.png")
b = load(work + "/vtk.png")
diff = numpy.abs(a - b)
resolved = ours.get("BM_TransparentSpheresResolved")
simple = ours.get("BM_TransparentSpheresSimple")
print("VTK depth peeling:       %7.1f ms per frame" % vtk_ms)
print("ours, resolved per pixel: %7.1f ms per frame  (%.2fx VTK's frame rate)" % (resolved, vtk_ms / resolved))
print("ours, simple blending:   %7.1f ms per frame  (%.2fx)" % (simple, vtk_ms / simple))
print("picture: largest difference %d grey levels, %.3f%% of channels differ by more than 3"
      % (diff.max(), 100.0 * (diff > 3).mean()))
PY
