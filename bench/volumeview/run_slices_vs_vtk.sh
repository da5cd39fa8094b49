#!/usr/bin/env bash
# Slice stepping of the slice view (engine road and slice road) against vtkImageReslice with
# window/level mapping on the same volume, planes (axial, coronal, sagittal, oblique), output size,
# window and thread counts (8 and every core), in interleaved rounds; prints the ratios, and one
# thread's figures before (the general paths) and now.
# Usage: run_slices_vs_vtk.sh <build dir> [output dir] [frames] [rounds]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/../peer_support.sh"
build="${1:?build directory}"
out="${2:-/tmp/slices_vs_vtk}"
frames="${3:-24}"
rounds="${4:-3}"
mkdir -p "$out"
ensure_python_peer vtk python3-vtk9
bench="$build/bench/volumeview/volumeview_slices_bench"
echo "load before: $(uptime)"
run_under_one_x_server "$out" 1280x1280 <<EOF
"$bench" --write-volume "$out/volume.raw" --serve </dev/null >/dev/null
/usr/bin/python3 "$here/vtk_reslice_peer.py" "$bench" "$out/volume.raw" "$frames" "$rounds" "8,$(nproc)" | tee "$out/rounds.txt"
EOF
echo "load after: $(uptime)"
