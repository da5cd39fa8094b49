#!/usr/bin/env bash
# The 3-D volume view's frame with a sphere mesh of 50 k, 500 k and 2 M triangles drawn into the
# volume rendering, against VTK's fixed-point ray cast mapper with the same mesh as an opaque
# actor, on the same volume, transfer function, size, turns and thread count, under one X server.
# Prints the frame times per triangle count and VTK's time over ours.
# Usage: run_mesh_view_vs_vtk.sh <build dir> [output dir] [frames]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/../peer_support.sh"
build="$(cd "${1:?build directory}" && pwd)"
out="${2:-/tmp/mesh_view_vs_vtk}"
frames="${3:-12}"
mkdir -p "$out"
ensure_python_peer vtk python3-vtk9
all="$(nproc)"
# The raw volume the peer reads is the one the view benchmark writes.
[ -s "$out/volume.raw" ] || xvfb-run -a -s "-screen 0 1280x1280x24" "$build/bench/volumeview/volumeview_render_view_bench" \
  --write-volume "$out/volume.raw" --frames 2 >/dev/null
run_under_one_x_server "$out" 1280x1280 <<SH
"$build/bench/volumeview/volumeview_mesh_paint_bench" --frames "$frames" | tee "$out/ours.txt"
/usr/bin/python3 "$here/vtk_mesh_view_peer.py" "$out/volume.raw" "$frames" "$all" | tee "$out/vtk.txt"
SH
/usr/bin/python3 - "$out/ours.txt" "$out/vtk.txt" <<'PY'
import sys
def table(path):
    rows = [line.split() for line in open(path)]
    return [(int(f[0]), float(f[1])) for f in rows if len(f) >= 2 and f[0].isdigit()]
print("triangles ours_ms vtk_triangles vtk_ms vtk/ours goal>=3")
for (n, ours), (m, v) in zip(table(sys.argv[1]), table(sys.argv[2])):
    print("%d %.1f %d %.1f %.2f %s" % (n, ours, m, v, v / ours, "met" if v / ours >= 3 else "short"))
PY
