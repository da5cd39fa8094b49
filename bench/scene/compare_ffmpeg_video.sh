#!/bin/sh
# Writing 96 pictures of 1920 × 1080 at 24 frames per second: VideoEncoder::write against the
# ffmpeg command line fed the same padded RGBA frames with the same settings (fast bilinear
# colour conversion, 10 Mbit/s, a group of 12 pictures, quantiser 18 to 23 and automatic threads
# for libx264, one thread for MPEG-4 Part 2), in one run on the same input.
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

ZX_VIDEO_DATA="$work" "$bench" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null >"$work/ours.csv"

# The median of the wall times of the command line's runs, in milliseconds per picture.
peer_ms() {
    codec_options=$1
    output=$2
    i=0
    : >"$work/times"
    while [ "$i" -lt "$runs" ]; do
        start=$(date +%s%N)
        # shellcheck disable=SC2086
        ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt rgba -s 1920x1088 -framerate 24 -stream_loop 3 \
            -i "$work/frames.rgba" -sws_flags fast_bilinear -pix_fmt yuv420p $codec_options -b:v 10M -g 12 \
            "$work/$output"
        end=$(date +%s%N)
        echo $(((end - start) / 96)) >>"$work/times"
        i=$((i + 1))
    done
    sort -n "$work/times" | awk '{ t[NR] = $1 } END { printf "%.3f\n", t[int((NR + 1) / 2)] / 1e6 }'
}

# A counter of our median row: picture_ms, copy_ms, convert_ms, encode_ms or close_ms.
ours() {
    awk -F, -v name="\"BM_VideoEncoderWrite/$1/real_time_median\"" -v field="$2" '
        NR == 1 { for (i = 1; i <= NF; ++i) { gsub(/"/, "", $i); column[$i] = i } }
        $1 == name { printf "%.3f\n", $column[field] }' "$work/ours.csv"
}

report() {
    label=$1
    peer=$2
    total=$(ours "$label" picture_ms)
    echo "$label: ours $total ms a picture (copy $(ours "$label" copy_ms), conversion $(ours "$label" convert_ms)," \
        "encoding $(ours "$label" encode_ms), drain and trailer $(ours "$label" close_ms)); ffmpeg $peer ms"
    /usr/bin/python3 -c "print('$label ratio (ours / ffmpeg): %.2f, goal at most 0.80; budget 41.67 ms a picture' % ($total / $peer))"
}

h264=$(peer_ms "-c:v libx264 -qmin 18 -qmax 23 -threads 0" peer.avi)
mpeg4=$(peer_ms "-c:v mpeg4 -threads 1" peer.mp4)
report h264_avi "$h264"
report mpeg4_mp4 "$mpeg4"
