#!/bin/sh
# Files per second of the series loading threads reading the headers of 500 CT slices against
# dcmdump (one process over all files, start-up subtracted) and pydicom (in-process,
# dcmread with stop_before_pixels), on the same files in one run. Also prints the speed-up of
# the worker threads over the single reader. The machine may be shared: figures are noisy.
#
# Usage: bench/series/compare_header_readers.sh [build directory]
set -eu

build=${1:-build}
bench="$build/bench/series/series_bench"
[ -x "$bench" ] || { echo "no benchmark at $bench (build the series_bench target)" >&2; exit 1; }
command -v dcmdump >/dev/null || { echo "dcmdump is not installed (package dcmtk)" >&2; exit 1; }
. "$(dirname "$0")/../peer_support.sh"
ensure_python_peer pydicom python3-pydicom >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

ZX_SERIES_BENCH_DIR="$work/ct" "$bench" --benchmark_filter='BM_ScanDirThread|BM_ScanAndLoadHeaders' \
    --benchmark_min_time=1 --benchmark_format=csv 2>/dev/null >"$work/ours.csv"

rate() {
    awk -F, -v name="\"$1\"" '
        NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "files_per_second" || $i == "\"files_per_second\"") column = i; next }
        $1 == name { printf "%.0f", $column }' "$work/ours.csv"
}

now() { date +%s%N; }
files=$(ls "$work"/ct/*.dcm)
first=$(ls "$work"/ct/*.dcm | head -n 1)
count=$(echo "$files" | wc -l)

# dcmdump: the best of three runs over all files, less the best of five runs over one file.
best_ns() {
    best=""
    i=0
    while [ "$i" -lt "$1" ]; do
        shift_start=$(now)
        dcmdump -q -M +sb 7fe0,0010 +P 0020,0032 $2 >/dev/null
        took=$(( $(now) - shift_start ))
        if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
        i=$((i + 1))
    done
    echo "$best"
}
all_ns=$(best_ns 3 "$files")
one_ns=$(best_ns 5 "$first")
dcmdump_rate=$(awk -v n="$count" -v a="$all_ns" -v o="$one_ns" 'BEGIN { printf "%.0f", n / ((a - o) / 1e9) }')

pydicom_rate=$(/usr/bin/python3 - "$work/ct" <<'PY'
import glob, sys, time
import pydicom
paths = sorted(glob.glob(sys.argv[1] + "/*.dcm"))
best = None
for _ in range(3):
    start = time.perf_counter()
    for p in paths:
        pydicom.dcmread(p, stop_before_pixels=True)
    took = time.perf_counter() - start
    best = took if best is None or took < best else best
print("%.0f" % (len(paths) / best))
PY
)

scan=$(rate BM_ScanDirThread/real_time)
single=$(rate BM_ScanAndLoadHeaders/0/real_time)
printf '%-34s %10s\n' "reader" "files/s"
printf '%-34s %10s\n' "ScanDirThread scan (dcm)" "$scan"
printf '%-34s %10s\n' "dcmdump (one process, less start)" "$dcmdump_rate"
printf '%-34s %10s\n' "pydicom stop_before_pixels" "$pydicom_rate"
for threads in $(awk -F, 'NR > 1 && $1 ~ /BM_ScanAndLoadHeaders/ { split($1, p, "/"); print p[2] }' "$work/ours.csv"); do
    ours=$(rate "BM_ScanAndLoadHeaders/$threads/real_time")
    label="scan + headers, workers off"
    [ "$threads" -eq 0 ] || label="scan + headers, $threads threads"
    awk -v l="$label" -v o="$ours" -v d="$dcmdump_rate" -v p="$pydicom_rate" -v s="$single" 'BEGIN {
        printf "%-34s %10s   x dcmdump %.2f   x pydicom %.2f   x one thread %.2f\n", l, o, o / d, o / p, o / s }'
done
echo "goals: one thread >= 1.5 x dcmdump; 8 or more threads >= 4 x one thread"
