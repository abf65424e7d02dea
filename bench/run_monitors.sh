#!/usr/bin/env bash
# Several monitors: a private Xvfb screen of 3840x1080 split into two
# 1920x1080 monitors with xrandr --setmonitor, the agent on it, measured
# from a viewer's side (bench/agent_load.cpp) with JPEG and with H.264:
#   - a moving picture (ffplay of testsrc2 at 30 fps) on the left monitor,
#     streamed as that one monitor (1920x1080) and as "all" (3840x1080):
#     pictures/s, bytes/s and the agent's CPU;
#   - switching monitors: from the choice to the last byte of the new
#     monitor's first picture, median and p90 of 20, at 30 pictures/s.
#   bench/run_monitors.sh [BUILD_DIR]   (needs: bash scripts/install-deps.sh --bench)
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
n=70
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 3840x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
agent=""
cleanup() { kill $agent "$xvfb" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
sleep 1
DISPLAY=":$n" xrandr --setmonitor '*LEFT' 1920/508x1080/286+0+0 screen >/dev/null
DISPLAY=":$n" xrandr --setmonitor RIGHT 1920/508x1080/286+1920+0 none >/dev/null
DISPLAY=":$n" xsetroot -solid '#406080'
cp "$build/agent/orvane-agent" "$build/agent/orvane-prompt" "$work/"
echo "bench-password" > "$work/agent_password.txt"
DISPLAY=":$n" "$work/orvane-agent" --port 15997 >"$work/out.txt" 2>&1 &
agent=$!
sleep 1

card="ffplay -v error -an -noborder -left 0 -top 0 -x 1920 -y 1080 -f lavfi -i testsrc2=size=1920x1080:rate=30"
for codec in jpeg h264; do
  "$build/bench/agent_load" 127.0.0.1:15997 bench-password "$agent" ":$n" "$codec" \
    monitor:0 "watch:10:one monitor 1920x1080, moving picture:$card" \
    monitor:all "watch:10:all 3840x1080, moving picture on one monitor:$card" \
    switch:1:0 switch:0:1
done
