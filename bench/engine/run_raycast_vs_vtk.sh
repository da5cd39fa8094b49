#!/usr/bin/env bash
# Ray-casting benchmark against the peer: our CPU ray caster and VTK's
# vtkFixedPointVolumeRayCastMapper on the same volume (the checksums of the volume as each side
# holds it must agree), transfer functions, views and thread counts, timed in interleaved
# rounds; prints per cell the medians, the ratio (VTK ms / our ms) with its range over the
# rounds and the PSNR of our first frame against VTK's, and keeps those frames under the output
# folder. Cells: both workloads (bone; soft: the ramp starting in soft tissue), 512 and 1024
# pixels, unshaded, shaded and MIP, all, 8 and 1 threads. With a CUDA device the same cells also
# run on it (threads 0) against VTK's GPU ray cast mapper, goal at least 1.5 times its frame
# rate; without one the script says so and times no CUDA cell.
# Usage: run_raycast_vs_vtk.sh <build dir> [output dir] [rounds] [frames per round]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:?build directory}"
out="${2:-/tmp/raycast_vs_vtk}"
rounds="${3:-3}"
count="${4:-7}"
mkdir -p "$out"
. "$here/../peer_support.sh"
ensure_python_peer "vtk, numpy" python3-vtk9 python3-numpy
all="$(nproc)"
bench="$build/bench/engine/engine_raycast_bench"
"$bench" --write-volume "$out/volume.raw" --only none >/dev/null
: >"$out/cells.txt"
for workload in bone soft; do
  for size in 512 1024; do
    for mode in unshaded shaded mip; do
      for threads in "$all" 8 1; do
        echo "$workload $size $mode $threads" >>"$out/cells.txt"
      done
    done
  done
done
if [ "$("$bench" --cuda-count)" -gt 0 ]; then
  for workload in bone soft; do
    for size in 512 1024; do
      for mode in unshaded shaded mip; do
        echo "$workload $size $mode 0" >>"$out/cells.txt"
      done
    done
  done
else
  echo "no CUDA device: the CUDA cells and VTK's GPU mapper are not timed"
fi
xvfb-run -a -s "-screen 0 1280x1280x24" /usr/bin/python3 "$here/../interleaved_rounds.py" \
  --ours "$bench --serve" --peer "/usr/bin/python3 $here/vtk_raycast_peer.py $out/volume.raw" \
  --cells "$out/cells.txt" --out "$out" --rounds "$rounds" --count "$count" | tee "$out/result.txt"
