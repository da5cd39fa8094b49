#!/bin/sh
# The frame decoder's cost as a ratio of the codecs' own in-process cost, per transfer syntax,
# on the same parsed files and frames: each iteration decodes a frame through the viewer's
# decoder into a cache block and then through the codec alone (the toolkit's
# getUncompressedFrame, or OpenJPEG from memory for JPEG 2000) into one reused buffer. Also
# prints the parallel case (one file per thread) and the cold-cache header read.
#
# Usage: bench/dicom/compare_decoders.sh [build directory]
set -eu

build=${1:-build}
bench="$build/bench/dicom/dicom_bench"
[ -x "$bench" ] || { echo "no benchmark at $bench (build the dicom_bench target)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
"$bench" --benchmark_format=csv 2>/dev/null >"$work/all.csv"

awk -F, '
    NR == 1 { for (i = 1; i <= NF; ++i) { h = $i; gsub(/"/, "", h); column[h] = i }; next }
    $1 ~ /BM_DecoderRatio/ {
        name = $1; gsub(/"/, "", name); sub(/^BM_DecoderRatio\//, "", name); sub(/\/min_time.*/, "", name)
        rows[++n] = sprintf("%-22s %10.3f %10.3f %8.3f%s", name, $column["ours_ms"], $column["codec_ms"],
                            $column["ratio"], ($column["ratio"] > 1.1 && name != "native") ? "  above 1.1" : "")
    }
    $1 ~ /BM_ParallelDecode/ {
        name = $1; gsub(/"/, "", name); sub(/.*threads:/, "", name)
        fps[name] = $column["items_per_second"]; order[++m] = name
    }
    $1 ~ /BM_HeaderReadCold/ { cold = $column["real_time"] }
    END {
        printf "%-22s %10s %10s %8s\n", "transfer syntax", "ours ms", "codec ms", "ratio"
        for (i = 1; i <= n; ++i) print rows[i]
        print ""
        printf "%-22s %10s %10s\n", "threads (one file each)", "frames/s", "speed-up"
        for (i = 1; i <= m; ++i)
            printf "%-22s %10.1f %10.2f\n", order[i], fps[order[i]], fps[order[i]] / fps[order[1]]
        print ""
        printf "cold-cache header read: %.0f us\n", cold
    }' "$work/all.csv"
echo "(the machine's load at the time: $(cut -d' ' -f1-3 /proc/loadavg); timings on a shared machine are noisy)"
