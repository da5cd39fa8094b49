#!/bin/sh
# The contour of a sphere of about 1,000,000 triangles on a slice plane near its centre: the
# contour paint tool's cut (MeshGeometry::intersectPlane) and its whole paint against
# vtkPlaneCutter and vtkCutter on the same mesh and plane, in one run under one X server. Each
# side runs the given number of times (default 5); prints every run and the medians with the
# ratios (VTK time / ours).
#
# Usage: bench/volumeview/panel/compare_vtk_contours.sh [build directory] [runs]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../peer_support.sh"
build=${1:-build}
runs=${2:-5}
bench="$build/bench/volumeview/panel/volumeview_panel_navigation_bench"
[ -x "$bench" ] || { echo "no benchmark at $bench (build volumeview_panel_navigation_bench)" >&2; exit 1; }

ensure_python_peer "vtk, numpy" python3-vtk9 python3-numpy

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

run_under_one_x_server "$work" 1280x1800 <<RUN
ZX_CONTOUR_DATA="$work" "$bench" --benchmark_filter='BM_Contour(Cut|Paint)/plane:0' \
  --benchmark_repetitions=$runs --benchmark_format=csv 2>/dev/null >"$work/ours.csv"
/usr/bin/python3 "$here/vtk_contour_peer.py" "$work" $runs >"$work/vtk.txt"
RUN

/usr/bin/python3 - "$work/ours.csv" "$work/vtk.txt" <<'PY'
import statistics
import sys

ours = {"BM_ContourCut/plane:0": [], "BM_ContourPaint/plane:0": []}
for line in open(sys.argv[1]):
    f = line.strip().split(",")
    name = f[0].strip('"')
    # Repetition rows only; the aggregates (mean, median, ...) carry a suffix.
    if name in ours:
        ours[name].append(float(f[2]))
peer = {}
for line in open(sys.argv[2]):
    f = line.split()
    if f and f[0] in ("planecutter", "cutter"):
        peer[f[0]] = [float(x) for x in f[1:]]
    elif f:
        print(line.rstrip())
cut = ours["BM_ContourCut/plane:0"]
paint = ours["BM_ContourPaint/plane:0"]
def runs(values):
    return " ".join("%.3f" % v for v in values)
print("runs (ms): intersectPlane %s | contour paint %s" % (runs(cut), runs(paint)))
print("runs (ms): vtkPlaneCutter %s | vtkCutter %s" % (runs(peer["planecutter"]), runs(peer["cutter"])))
mc, mp = statistics.median(cut), statistics.median(paint)
pc, cc = statistics.median(peer["planecutter"]), statistics.median(peer["cutter"])
print("medians (ms): intersectPlane %.3f, contour paint %.3f, vtkPlaneCutter %.3f, vtkCutter %.3f" % (mc, mp, pc, cc))
print("vtkPlaneCutter / contour paint %.2f, / intersectPlane %.2f" % (pc / mp, pc / mc))
print("vtkCutter / contour paint %.2f, / intersectPlane %.2f" % (cc / mp, cc / mc))
PY
