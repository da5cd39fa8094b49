#!/usr/bin/env bash
# Ray-casting benchmark against the peer: builds the volume once, times our CPU ray caster and
# VTK's vtkFixedPointVolumeRayCastMapper on the same volume, views and thread counts, prints the
# ratio (VTK ms / our ms) per cell and saves frame 0 of both as images under the output folder.
# Usage: run_raycast_vs_vtk.sh <build dir> [output dir] [frames]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:?build directory}"
out="${2:-/tmp/raycast_vs_vtk}"
frames="${3:-36}"
mkdir -p "$out"
. "$here/../peer_support.sh"
ensure_python_peer vtk python3-vtk9
all="$(nproc)"
"$build/bench/engine/engine_raycast_bench" --write-volume "$out/volume.raw" --write-frame "$out/ours" \
  --frames "$frames" | tee "$out/ours.txt"
xvfb-run -a -s "-screen 0 1280x1280x24" /usr/bin/python3 "$here/vtk_raycast_peer.py" \
  "$out/volume.raw" "$out/peer" "$frames" "$all,8,1" | tee "$out/vtk.txt"
/usr/bin/python3 - "$out/ours.txt" "$out/vtk.txt" <<'PY'
import sys
def load(p):
    d = {}
    for line in open(p):
        f = line.split()
        if len(f) == 4 and f[0].isdigit():
            d[(f[0], f[1], f[2])] = float(f[3])
    return d
ours, vtk = load(sys.argv[1]), load(sys.argv[2])
print("size mode threads ours_ms vtk_ms ratio(vtk/ours) goal>=3")
for k in sorted(ours, key=lambda k: (int(k[0]), k[1], -int(k[2]))):
    if k in vtk:
        r = vtk[k] / ours[k]
        print("%s %s %s %.1f %.1f %.2f %s" % (k + (ours[k], vtk[k], r, "met" if r >= 3 else "short")))
PY
