#!/bin/sh
# Frames per second of the viewer's frame decoder against the codecs' own command-line
# decompressors (dcmdjpeg, dcmdjpls, dcmdrle, opj_decompress) on the same files, in one run.
# The tools' figures include starting the process, parsing the file and writing the result, as
# a user running them would see; each file holds 16 frames of 512 x 512 to spread that cost.
#
# Usage: bench/dicom/compare_decoders.sh [build directory] [runs per tool]
set -eu

build=${1:-build}
runs=${2:-5}
frames=16
bench="$build/bench/dicom/dicom_bench"
[ -x "$bench" ] || { echo "no benchmark at $bench (build the dicom_bench target)" >&2; exit 1; }
for tool in dcmdjpeg dcmdjpls dcmdrle opj_decompress; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

ZX_DECODE_BENCH_DIR="$work" "$bench" --benchmark_filter='BM_DecodeFrame' \
    --benchmark_format=csv 2>/dev/null >"$work/ours.csv"

now() { date +%s%N; }

# Frames per second of one tool over all runs on one syntax's file.
tool_fps() {
    syntax=$1
    start=$(now)
    i=0
    while [ "$i" -lt "$runs" ]; do
        case $syntax in
        jpeg_*) dcmdjpeg "$work/$syntax.dcm" "$work/out.dcm" ;;
        jpegls_*) dcmdjpls "$work/$syntax.dcm" "$work/out.dcm" ;;
        rle) dcmdrle "$work/$syntax.dcm" "$work/out.dcm" ;;
        j2k_*)
            rm -rf "$work/run" && cp -r "$work/${syntax}_j2k" "$work/run"
            opj_decompress -ImgDir "$work/run" -OutFor RAW -quiet >/dev/null 2>&1 ;;
        esac
        i=$((i + 1))
    done
    end=$(now)
    awk -v n=$((runs * frames)) -v ns=$((end - start)) 'BEGIN { printf "%.1f", n / (ns / 1e9) }'
}

ours_fps() {
    awk -F, -v name="\"BM_DecodeFrame/$1\"" '
        NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "items_per_second") column = i; next }
        $1 == name { printf "%.1f", $column }' "$work/ours.csv"
}

printf '%-22s %12s %12s %8s  %s\n' "transfer syntax" "ours fps" "tool fps" "ratio" "tool"
for syntax in native jpeg_baseline jpeg_extended jpeg_lossless jpegls_lossless \
    jpegls_near_lossless rle j2k_lossless j2k_lossy; do
    ours=$(ours_fps "$syntax")
    case $syntax in
    native) printf '%-22s %12s %12s %8s  %s\n' "$syntax" "$ours" "-" "-" "(nothing to decompress)"; continue ;;
    jpeg_*) tool=dcmdjpeg ;;
    jpegls_*) tool=dcmdjpls ;;
    rle) tool=dcmdrle ;;
    j2k_*) tool=opj_decompress ;;
    esac
    theirs=$(tool_fps "$syntax")
    ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
    printf '%-22s %12s %12s %8s  %s\n' "$syntax" "$ours" "$theirs" "$ratio" "$tool"
done
