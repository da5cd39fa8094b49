#!/usr/bin/env bash
# Runs the libFuzzer harnesses of fuzz/ for SECONDS each (default 60) from their seeds and the
# corpus kept from earlier runs, with a time limit per input and a memory limit. The build, the
# corpus and every finding stay under build-fuzz/ (findings in build-fuzz/findings/<target>/).
# Prints runs and executions per second of each harness; fails when any harness found something.
#
# Usage: bash scripts/fuzz.sh [SECONDS] [TARGET...]
# FUZZ_ARGS adds libFuzzer options to every run (e.g. FUZZ_ARGS="-fork=4 -ignore_crashes=1" for a
# longer campaign on several cores; the figures are then in the log's last "#N" line).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
only=("${@:2}")
dir="${FUZZ_DIR:-$here/build-fuzz}"
targets=(dicom_file pixel_decode project_container preset_file storage_index ply_mesh obj_mesh tri_mesh_obj
         tri_mesh_ply voxel_list project_file dicom_index)

if [ "${#only[@]}" -gt 0 ]; then
  for target in "${only[@]}"; do
    case " ${targets[*]} " in
    *" $target "*) ;;
    *) echo "unknown fuzz target '$target'; one of: ${targets[*]}" >&2; exit 2 ;;
    esac
  done
  targets=("${only[@]}")
fi
command -v clang++ >/dev/null || { echo "clang++ is missing (scripts/setup.sh installs clang)" >&2; exit 1; }

if [ ! -f "$dir/build.ninja" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
    -DZX_FUZZ=ON -DZX_CUDA=OFF -DZX_BUILD_TESTS=OFF -DZX_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$dir" --target fuzz_all --parallel "$(nproc)"

dictionary() {
  case $1 in
  dicom_file) echo "$here/fuzz/dicom.dict" ;;
  pixel_decode) echo "$here/fuzz/codestream.dict" ;;
  preset_file | storage_index) echo "$here/fuzz/xml.dict" ;;
  ply_mesh | tri_mesh_ply) echo "$here/fuzz/ply.dict" ;;
  obj_mesh | tri_mesh_obj | voxel_list) echo "$here/fuzz/obj.dict" ;;
  project_file | dicom_index) echo "$here/fuzz/project.dict" ;;
  *) echo "" ;;
  esac
}

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen

status=0
printf '%-18s %12s %10s %10s  %s\n' "harness" "runs" "exec/s" "corpus" "result"
for target in "${targets[@]}"; do
  corpus="$dir/corpus/$target"
  findings="$dir/findings/$target"
  log="$dir/logs/$target.log"
  mkdir -p "$corpus" "$findings" "$dir/logs"
  dict="$(dictionary "$target")"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024
        -max_len=262144 -print_final_stats=1 -artifact_prefix="$findings/")
  [ -n "$dict" ] && args+=(-dict="$dict")
  # shellcheck disable=SC2206
  [ -n "${FUZZ_ARGS:-}" ] && args+=(${FUZZ_ARGS})
  result=ok
  if ! "$dir/fuzz/fuzz_$target" "${args[@]}" "$corpus" "$dir/fuzz-seeds/$target" >"$log" 2>&1; then
    result="FINDING (see $log)"
    status=1
  fi
  runs="$(awk '/stat::number_of_executed_units/ { print $2 }' "$log" | tail -1)"
  speed="$(awk '/stat::average_exec_per_sec/ { print $2 }' "$log" | tail -1)"
  if [ -z "$runs" ]; then
    # A -fork run prints no final statistics: its last status line has the runs and the time.
    runs="$(awk '/^#[0-9]+: / { sub(/^#/, "", $1); sub(/:$/, "", $1); r = $1 } END { print r }' "$log")"
    elapsed="$(awk '/^#[0-9]+: / { for (i = 1; i < NF; ++i) if ($i == "time:") t = $(i + 1) } END { print t }' "$log")"
    elapsed="${elapsed%s}"
    [ -n "$runs" ] && [ -n "$elapsed" ] && [ "$elapsed" -gt 0 ] && speed=$((runs / elapsed))
  fi
  units="$(find "$corpus" -type f | wc -l)"
  printf '%-18s %12s %10s %10s  %s\n' "$target" "${runs:--}" "${speed:--}" "$units" "$result"
done
found="$(find "$dir/findings" -type f 2>/dev/null | wc -l)"
[ "$found" -gt 0 ] && echo "findings kept under $dir/findings: $found file(s)"
exit "$status"
