#!/usr/bin/env bash
# Starts a private 1920x1080 Xvfb desktop and the agent on it, then measures
# the agent from a viewer's side (bench/agent_load.cpp) with JPEG and with
# H.264 on the same workloads: a still screen, a scrolling screen, a
# full-screen moving picture (ffplay of testsrc2, and of a zooming
# Mandelbrot set for detail like a natural video's, at 30 fps), a full-screen
# xterm printing 100 lines/s in bursts of 10, and the latency from a change
# to the first picture byte. The same latency is then measured against a
# VNC server (TigerVNC's X0tigervnc at 30 updates/s) on the same desktop.
#   bench/run_agent_load.sh [BUILD_DIR]   (needs: bash scripts/install-deps.sh --bench)
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
n=70
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
agent=""
vnc=""
cleanup() { kill $agent $vnc "$xvfb" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
cp "$build/agent/orvane-agent" "$build/agent/orvane-prompt" "$work/"
echo "bench-password" > "$work/agent_password.txt"
sleep 1
DISPLAY=":$n" "$work/orvane-agent" --port 0 >"$work/out.txt" 2>&1 &
agent=$!
# shellcheck source=agent_on_xvfb.sh
source "$(dirname "$0")/agent_on_xvfb.sh"
wait_for_listening "$work/out.txt" 100

play="ffplay -v error -an -noborder -left 0 -top 0 -x 1920 -y 1080 -f lavfi -i"
test_card="$play testsrc2=size=1920x1080:rate=30"
fractal="$play mandelbrot=size=1920x1080:rate=30"
terminal="xterm -geometry 320x83+0+0 -e sh -c 'i=0; while :; do seq -f \"%06g  a terminal printing text continuously: words, numbers and symbols 0123456789 \$PATH\" \$i \$((i + 9)); i=\$((i + 10)); sleep 0.1; done'"
for codec in jpeg h264; do
  "$build/bench/agent_load" "127.0.0.1:$port" bench-password "$agent" ":$n" "$codec" \
    still latency scroll "watch:10:moving test card:$test_card" "watch:10:zooming fractal:$fractal" \
    "watch:10:terminal:$terminal"
done

X0tigervnc -display ":$n" -rfbport 15998 -SecurityTypes None -localhost -FrameRate 30 >"$work/vnc.txt" 2>&1 &
vnc=$!
sleep 1
"$build/bench/rfb_latency" 127.0.0.1 15998 ":$n"
