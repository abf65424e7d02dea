#!/usr/bin/env bash
# What the agent costs while little of the screen changes, for one or more
# builds in turn on one private 1920x1080 Xvfb desktop (loopback only, about
# a minute per build and codec): a still screen, typing (5 characters/s into
# an xterm, by xdotool) and, to show that a busy screen costs no more, a
# scrolling terminal (xterm 300x78, 100 lines/s). Codecs: "lossless" (the
# viewer's "High") and "h264" (the viewer's "Medium": rectangles over video).
# Typing is also measured on TigerVNC's x0vncserver (Tight) when it is
# installed, for the ratio. Each cell is bench/text_costs: 3 s to settle,
# the workload 2 s, then SECONDS (10) of figures.
#   bench/run_damage_costs.sh BUILD_DIR [BUILD_DIR...]   (text_costs comes from the first)
#   CODECS="lossless h264" WORKLOADS="still typing terminal" by default
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [BUILD_DIR...]" >&2; exit 2; }
seconds=${SECONDS_PER_CELL:-10}
codecs=${CODECS:-lossless h264}
workloads=${WORKLOADS:-still typing terminal}
here=$(cd "$(dirname "$0")" && pwd)
client="$1/bench/text_costs"
work=$(mktemp -d)
agent="" vnc="" xvfb=""
cleanup() { kill $agent $vnc $xvfb 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
# shellcheck source=agent_on_xvfb.sh
source "$here/agent_on_xvfb.sh"
vnc_port=$((20000 + RANDOM % 20000))
n=70
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -ac -noreset >/dev/null 2>&1 &
xvfb=$!
sleep 1
echo bench-password > "$work/agent_password.txt"

lines='i=0; while :; do seq -f "%06g  a terminal printing text continuously: words, numbers and symbols 0123456789 \$PATH" $i $((i + 9)); i=$((i + 10)); sleep 0.1; done'
declare -A command=(
  [still]="xterm -geometry 100x30+0+0 -e cat & sleep 1000"
  [typing]="xterm -geometry 100x30+0+0 -e cat & sleep 1.5; xdotool search --sync --class xterm windowfocus --sync; while :; do xdotool type --delay 200 'the quick brown fox jumps over the lazy dog 0123456789 '; done"
  [terminal]="xterm -geometry 300x78+0+0 -e sh -c '$lines'"
)

# cell SIDE TARGET PASSWORD PID MODE LABEL WORKLOAD
cell() {
  local line
  line=$(timeout 90 "$client" "$1" "$2" "$3" "$4" ":$n" "$5" "$7" "$seconds" "${command[$7]}" | tail -1) ||
    line="FAILED $5 $7"
  echo "$6 $line"
}

for build in "$@"; do
  cp "$build/agent/orvane-agent" "$build/agent/orvane-prompt" "$work/"
  DISPLAY=":$n" HOME="$work" "$work/orvane-agent" --port 0 >"$work/out.txt" 2>&1 &
  agent=$!
  wait_for_listening "$work/out.txt" 100
  for codec in $codecs; do
    for w in $workloads; do cell orvane "127.0.0.1:$port" bench-password "$agent" "$codec" "$build" "$w"; done
  done
  kill "$agent"
  wait "$agent" 2>/dev/null || true
  agent=""
  sleep 1
done
if command -v X0tigervnc >/dev/null; then
  X0tigervnc -display ":$n" -rfbport "$vnc_port" -SecurityTypes None -localhost -AlwaysShared >"$work/vnc.txt" 2>&1 &
  vnc=$!
  sleep 1
  cell rfb "127.0.0.1:$vnc_port" - "$vnc" tight x0vncserver typing
fi
echo "(build ROW codec workload pictures/s kB/s CPU-% of one core)"
