#!/usr/bin/env bash
# The volume view's whole frame (and the engine render alone) against VTK's fixed-point ray cast
# mapper on the same volume (the checksums of the volume as each side holds it must agree),
# transfer functions, size, azimuths and thread counts, timed in interleaved rounds; prints per
# cell the medians (ours also the engine alone and the rest of our frame: the GL pass with its
# read-back, gl, and the painting, paint), the ratio (VTK ms / our frame ms) with its range over
# the rounds and the PSNR of our view's first frame against VTK's.
# Usage: run_view_vs_vtk.sh <build dir> [output dir] [rounds] [frames per round]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/../peer_support.sh"
build="${1:?build directory}"
out="${2:-/tmp/view_vs_vtk}"
rounds="${3:-3}"
count="${4:-7}"
mkdir -p "$out"
ensure_python_peer "vtk, numpy" python3-vtk9 python3-numpy
all="$(nproc)"
bench="$build/bench/volumeview/volumeview_render_view_bench"
: >"$out/cells.txt"
for workload in bone soft; do
  for mode in unshaded shaded mip; do
    for threads in 1 8 "$all"; do
      echo "$workload 512 $mode $threads" >>"$out/cells.txt"
    done
  done
done
# The engine benchmark writes the same volume without rendering anything.
"$build/bench/engine/engine_raycast_bench" --write-volume "$out/volume.raw" --only none >/dev/null
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1280x24" /usr/bin/python3 "$here/../interleaved_rounds.py" \
  --ours "$bench --serve" --peer "/usr/bin/python3 $here/vtk_view_peer.py $out/volume.raw" \
  --cells "$out/cells.txt" --out "$out" --rounds "$rounds" --count "$count" --goal 2 --columns engine,rest,gl,paint \
  | tee "$out/result.txt"
