#!/bin/sh
# Picking 10,000 rays against a 500,000-triangle model: the scene's octree walk against VTK's
# vtkCellLocator on the same mesh and rays, in one run under one X server.
#
# Usage: bench/scene/compare_vtk_picking.sh [build directory]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
. "$here/../peer_support.sh"
build=${1:-build}
bench="$build/bench/scene/scene_bench"
[ -x "$bench" ] || { echo "no benchmark at $bench (build the scene_bench target)" >&2; exit 1; }

ensure_python_peer "vtk, numpy" python3-vtk9 python3-numpy

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

run_under_one_x_server "$work" 640x480 <<RUN
ZX_PICK_DATA="$work" "$bench" --benchmark_format=csv 2>/dev/null >"$work/ours.csv"
/usr/bin/python3 "$here/vtk_picking.py" "$work" >"$work/vtk.txt"
RUN

ours_ms=$(grep '^"BM_PickRays"' "$work/ours.csv" | cut -d, -f3)
ours_unit=$(grep '^"BM_PickRays"' "$work/ours.csv" | cut -d, -f5 | tr -d '"')
ours_hits=$(grep '^"BM_PickRays"' "$work/ours.csv" | awk -F, '{print $(NF-1)}')
vtk_ms=$(awk '/^ms/ {print $2}' "$work/vtk.txt")
vtk_hits=$(awk '/^hits/ {print $2}' "$work/vtk.txt")
echo "ours: $ours_ms $ours_unit for 10000 rays (csv hits field: $ours_hits)"
echo "vtkCellLocator: $vtk_ms ms for 10000 rays, $vtk_hits hits"
/usr/bin/python3 -c "print('ratio (VTK time / ours): %.2f' % ($vtk_ms / $ours_ms))"
