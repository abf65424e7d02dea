#!/usr/bin/env bash
# The lossless codec against JPEG on a private 1920x1080 Xvfb desktop, from
# a viewer's side (bench/agent_load.cpp at quality 75, 4:4:4, 30 fps): a
# full-screen xterm (300x78) printing 100 lines/s in bursts of 10, then a
# still screen and typing at 5 characters/s into an open xterm. Prints
# pictures/s, bytes/s and the agent's CPU for each codec.
#   bench/run_lossless_costs.sh [BUILD_DIR]   (CODECS="lossless jpeg" by default)
set -euo pipefail
build=${1:-build}
codecs=${CODECS:-lossless jpeg}
work=$(mktemp -d)
n=83
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
agent=""
cleanup() { kill $agent "$xvfb" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
cp "$build/agent/orvane-agent" "$build/agent/orvane-prompt" "$work/"
echo "bench-password" > "$work/agent_password.txt"
sleep 1
DISPLAY=":$n" "$work/orvane-agent" --port 0 >"$work/out.txt" 2>&1 &
agent=$!
# shellcheck source=agent_on_xvfb.sh
source "$(dirname "$0")/agent_on_xvfb.sh"
wait_for_listening "$work/out.txt" 50
terminal="xterm -geometry 300x78+0+0 -e sh -c 'i=0; while :; do seq -f \"%06g  a terminal printing text continuously: words, numbers and symbols 0123456789 \$PATH\" \$i \$((i + 9)); i=\$((i + 10)); sleep 0.1; done'"
typing="xdotool mousemove 600 400; xdotool type --delay 200 'the quick brown fox jumps over the lazy dog while someone types slowly into a terminal window and on'"
for codec in $codecs; do
  "$build/bench/agent_load" "127.0.0.1:$port" bench-password "$agent" ":$n" "$codec" "watch:10:terminal:$terminal"
  DISPLAY=":$n" xterm -geometry 300x78+0+0 2>/dev/null &
  xt=$!
  sleep 2
  "$build/bench/agent_load" "127.0.0.1:$port" bench-password "$agent" ":$n" "$codec" still "watch:12:typing:$typing"
  kill $xt
  sleep 1
done
