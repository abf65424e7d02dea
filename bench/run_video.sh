#!/usr/bin/env bash
# The agent's per-frame H.264 work (conversion, scaling and encode) next to
# the ffmpeg program encoding the same frames with libx264 ultrafast and
# zerolatency: 150 frames of FFmpeg's testsrc2 at 1920x1080, held in memory.
#   bench/run_video.sh [BUILD_DIR]       (needs: bash scripts/install-deps.sh --bench)
set -euo pipefail
build=${1:-build}
frames=$(mktemp -p /dev/shm orvane-frames.XXXXXX)
trap 'rm -f "$frames"' EXIT
ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v 150 -pix_fmt bgra -f rawvideo -y "$frames"
for quality in 75 90; do
  crf=$([ "$quality" = 90 ] && echo 19 || echo 24)
  echo "== quality $quality (crf $crf), 4:2:0"
  "$build/bench/video_encode_bench" 1920 1080 "$quality" < "$frames" 2>/dev/null
  ffmpeg -hide_banner -benchmark -f rawvideo -pix_fmt bgra -s 1920x1080 -r 30 -i "$frames" \
    -c:v libx264 -preset ultrafast -tune zerolatency -crf "$crf" -f null - 2>&1 |
    awk '/bench: utime/ { split($4, r, "="); sub("s", "", r[2]); printf "ffmpeg: %.2f ms per frame (wall), %s %s\n", r[2] * 1000 / 150, $2, $3 }'
done
