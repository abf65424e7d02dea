#!/usr/bin/env bash
# The stream's per-frame picture work on a 1920x1080 desktop-like picture,
# then tjbench compressing the same picture with the same JPEG settings
# (q75 4:2:0 and q90 4:4:4, RGB input) for comparison.
set -euo pipefail
build=${1:-build}
"$build/bench/stream_bench" --benchmark_min_time=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/stream_bench" --save-ppm "$work/desktop.ppm"
for setting in "75 420" "90 444"; do
  set -- $setting
  echo
  echo "tjbench, quality $1, subsampling $2:"
  (cd "$work" && tjbench desktop.ppm "$1" -rgb -subsamp "$2" -componly -nowrite -benchtime 2 -warmup 1 -quiet)
done
