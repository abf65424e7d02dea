#!/usr/bin/env bash
# Several monitors: a private Xvfb screen of 3840x1080 split into two
# 1920x1080 monitors with xrandr --setmonitor, the agent on it, measured
# from a viewer's side (bench/agent_load.cpp) with JPEG and with H.264:
#   - a moving picture (ffplay of testsrc2 at 30 fps) on the left monitor,
#     streamed as that one monitor (1920x1080) and as "all" (3840x1080):
#     pictures/s, bytes/s and the agent's CPU;
#   - switching monitors: from the choice to the last byte of the new
#     monitor's first picture, median and p90 of 20, at 30 pictures/s;
#   - then the real viewer on a second Xvfb: from its shortcut for the next
#     monitor to the other monitor's colour in its window (monitor_glass).
#   bench/run_monitors.sh [BUILD_DIR]   (needs: bash scripts/install-deps.sh --bench)
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
n=70
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 3840x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
agent=""
viewer=""
xv=""
cleanup() { kill $viewer $agent $xv "$xvfb" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
sleep 1
DISPLAY=":$n" xrandr --setmonitor '*LEFT' 1920/508x1080/286+0+0 screen >/dev/null
DISPLAY=":$n" xrandr --setmonitor RIGHT 1920/508x1080/286+1920+0 none >/dev/null
DISPLAY=":$n" xsetroot -solid '#406080'
cp "$build/agent/orvane-agent" "$build/agent/orvane-prompt" "$work/"
echo "bench-password" > "$work/agent_password.txt"
DISPLAY=":$n" "$work/orvane-agent" --port 0 >"$work/out.txt" 2>&1 &
agent=$!
# shellcheck source=agent_on_xvfb.sh
source "$(dirname "$0")/agent_on_xvfb.sh"
wait_for_listening "$work/out.txt" 100

card="ffplay -v error -an -noborder -left 0 -top 0 -x 1920 -y 1080 -f lavfi -i testsrc2=size=1920x1080:rate=30"
for codec in jpeg h264; do
  "$build/bench/agent_load" "127.0.0.1:$port" bench-password "$agent" ":$n" "$codec" \
    monitor:0 "watch:10:one monitor 1920x1080, moving picture:$card" \
    monitor:all "watch:10:all 3840x1080, moving picture on one monitor:$card" \
    switch:1:0 switch:0:1
done

# The glass: the left monitor blue (the root), the right one orange (an
# xterm's background covering its middle).
DISPLAY=":$n" xterm -fn fixed -bg '#d07020' -geometry 240x80+1920+0 &
term=$!
v=$((n + 1))
while [ -e "/tmp/.X11-unix/X$v" ] || [ -e "/tmp/.X$v-lock" ]; do v=$((v + 1)); done
Xvfb ":$v" -screen 0 1920x1080x24 -nolisten tcp -noreset -ac >/dev/null 2>&1 &
xv="$! $term"
sleep 1
mkdir -p "$work/home"
# Pinned beforehand, so no first-use question interrupts the run.
fp=$(openssl x509 -in "$work/agent_cert.pem" -outform DER | sha256sum | cut -c1-64 | tr a-f A-F |
  sed 's/../&:/g; s/:$//')
printf '{\n  "127.0.0.1:%s": "%s"\n}' "$port" "$fp" > "$work/home/.orvane_remote_pins.json"
HOME="$work/home" XDG_RUNTIME_DIR="$work/home" DISPLAY=":$v" "$build/viewer/orvane-viewer" "127.0.0.1:$port" \
  >"$work/viewer.txt" 2>&1 &
viewer=$!
main=$(DISPLAY=":$v" xdotool search --sync --onlyvisible --name '^Orvane Remote Desktop$' | head -1)
DISPLAY=":$v" xdotool windowfocus --sync "$main" key Tab type bench-password
DISPLAY=":$v" xdotool key Return
session=$(DISPLAY=":$v" xdotool search --sync --onlyvisible --name '^Orvane Remote Desktop - ' | tail -1)
sleep 3
DISPLAY=":$v" xdotool windowfocus "$session" mousemove 700 400
echo "the real viewer, High preset (H.264 at 30 pictures/s, as the agent offers it):"
"$build/bench/monitor_glass" ":$v" 700 400 20
