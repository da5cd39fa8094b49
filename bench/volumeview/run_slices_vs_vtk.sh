#!/usr/bin/env bash
# Slice stepping of the slice view (engine road and slice road) against vtkImageReslice with
# window/level mapping on the same volume and planes; prints the ratio per plane and road.
# Usage: run_slices_vs_vtk.sh <build dir> [output dir] [frames]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/../peer_support.sh"
build="${1:?build directory}"
out="${2:-/tmp/slices_vs_vtk}"
frames="${3:-36}"
mkdir -p "$out"
ensure_python_peer vtk python3-vtk9
xvfb-run -a -s "-screen 0 1280x1280x24" "$build/bench/volumeview/volumeview_slices_bench" \
  --write-volume "$out/volume.raw" --frames "$frames" | tee "$out/ours.txt"
/usr/bin/python3 "$here/vtk_reslice_peer.py" "$out/volume.raw" "$frames" | tee "$out/vtk.txt"
/usr/bin/python3 - "$out/ours.txt" "$out/vtk.txt" <<'PY'
import sys
vtk = {}
for line in open(sys.argv[2]):
    f = line.split()
    if len(f) == 2 and f[0] in ("axial", "oblique"):
        vtk[f[0]] = float(f[1])
print("plane road frame_ms image_ms vtk_ms vtk/frame vtk/image")
for line in open(sys.argv[1]):
    f = line.split()
    if len(f) == 4 and f[0] in vtk:
        frame, image, v = float(f[2]), float(f[3]), vtk[f[0]]
        print("%s %s %.2f %.2f %.2f %.2f %.2f" % (f[0], f[1], frame, image, v, v / frame, v / image))
PY
