#!/bin/sh
# Writing 96 pictures of 1920 × 1080 at 24 frames per second: VideoEncoder::write against the
# ffmpeg command line fed the same padded RGBA frames with the same settings (fast bilinear
# colour conversion, 10 Mbit/s, a group of 12 pictures, quantiser 18 to 23 and automatic threads
# for libx264, one thread for MPEG-4 Part 2), in one run on the same input. Ours and the command
# line take turns, so that a change in the machine's load falls on both.
#
# Usage: bench/scene/compare_ffmpeg_video.sh [build directory] [runs]
set -eu

build=${1:-build}
runs=${2:-3}
bench="$build/bench/scene/scene_video_bench"
[ -x "$bench" ] || { echo "no benchmark at $bench (build the scene_video_bench target)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "the ffmpeg command line is missing (Debian package ffmpeg)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# One run of ours for a codec; appends "picture copy convert encode close" in ms to a file.
ours_once() {
    data=""
    [ -f "$work/frames.rgba" ] || data="$work"
    ZX_VIDEO_DATA="$data" "$bench" --benchmark_filter="BM_VideoEncoderWrite/$1/" --benchmark_format=csv \
        2>/dev/null >"$work/ours.csv"
    awk -F, '
        NR == 1 { for (i = 1; i <= NF; ++i) { gsub(/"/, "", $i); column[$i] = i } }
        NR == 2 { print $column["picture_ms"], $column["copy_ms"], $column["convert_ms"], $column["encode_ms"],
                  $column["close_ms"] }' "$work/ours.csv" >>"$work/ours_$1"
}

# One run of the command line; appends its wall time per picture in ms to a file.
peer_once() {
    label=$1
    codec_options=$2
    output=$3
    start=$(date +%s%N)
    # shellcheck disable=SC2086
    ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt rgba -s 1920x1088 -framerate 24 -stream_loop 3 \
        -i "$work/frames.rgba" -sws_flags fast_bilinear -pix_fmt yuv420p $codec_options -b:v 10M -g 12 \
        "$work/$output"
    end=$(date +%s%N)
    awk -v ns=$((end - start)) 'BEGIN { printf "%.3f\n", ns / 96 / 1e6 }' >>"$work/peer_$label"
}

# The median of a column of a file.
median() {
    sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { printf "%.3f\n", v[int((NR + 1) / 2)] }'
}

compare() {
    label=$1
    options=$2
    output=$3
    : >"$work/ours_$label"
    : >"$work/peer_$label"
    i=0
    while [ "$i" -lt "$runs" ]; do
        ours_once "$label"
        peer_once "$label" "$options" "$output"
        i=$((i + 1))
    done
    total=$(median "$work/ours_$label" 1)
    peer=$(median "$work/peer_$label" 1)
    echo "$label: ours $total ms a picture (copy $(median "$work/ours_$label" 2)," \
        "conversion $(median "$work/ours_$label" 3), encoding $(median "$work/ours_$label" 4)," \
        "drain and trailer $(median "$work/ours_$label" 5)); ffmpeg $peer ms (medians of $runs runs)"
    echo "$label runs: ours $(cut -d' ' -f1 "$work/ours_$label" | tr '\n' ' '); ffmpeg $(tr '\n' ' ' <"$work/peer_$label")"
    /usr/bin/python3 -c "print('$label ratio (ours / ffmpeg): %.2f, goal at most 0.80; budget 41.67 ms a picture' % ($total / $peer))"
}

compare h264_avi "-c:v libx264 -qmin 18 -qmax 23 -threads 0" peer.avi
compare mpeg4_mp4 "-c:v mpeg4 -threads 1" peer.mp4
