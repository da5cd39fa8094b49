#!/usr/bin/env bash
# The volume view's frame and the engine render against VTK's fixed-point ray cast mapper on the
# same volume, transfer function, size, azimuths and thread counts; prints the ratio per cell.
# Usage: run_view_vs_vtk.sh <build dir> [output dir] [frames]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/../peer_support.sh"
build="${1:?build directory}"
out="${2:-/tmp/view_vs_vtk}"
frames="${3:-36}"
mkdir -p "$out"
ensure_python_peer vtk python3-vtk9
all="$(nproc)"
xvfb-run -a -s "-screen 0 1280x1280x24" "$build/bench/volumeview/volumeview_render_view_bench" \
  --write-volume "$out/volume.raw" --frames "$frames" | tee "$out/ours.txt"
xvfb-run -a -s "-screen 0 1280x1280x24" /usr/bin/python3 "$here/vtk_view_peer.py" "$out/volume.raw" "$frames" \
  "1,8,$all" | tee "$out/vtk.txt"
/usr/bin/python3 - "$out/ours.txt" "$out/vtk.txt" <<'PY'
import sys
ours = {}
for line in open(sys.argv[1]):
    f = line.split()
    if len(f) == 5 and f[0].isdigit():
        ours[(f[1], f[2])] = (float(f[3]), float(f[4]))
print("mode threads frame_ms engine_ms vtk_ms vtk/frame vtk/engine goal>=3")
for line in open(sys.argv[2]):
    f = line.split()
    if len(f) == 4 and f[0].isdigit() and (f[1], f[2]) in ours:
        frame, engine = ours[(f[1], f[2])]
        v = float(f[3])
        print("%s %s %.1f %.1f %.1f %.2f %.2f %s" % (f[1], f[2], frame, engine, v, v / frame, v / engine,
                                                   "met" if v / frame >= 3 else "short"))
PY
