#!/usr/bin/env bash
# What text, typing and video cost, side by side with a VNC server, in one
# run on one private 1920x1080 Xvfb desktop (loopback only, about 8 minutes):
#   workloads  a scrolling terminal (xterm 300x78, 100 lines/s), typing
#              (5 characters/s into an xterm, by xdotool), a moving picture
#              (ffplay of testsrc2, full screen, 30 fps), and the latency from
#              a change of a still screen to the first byte of the next picture;
#   servers    our agent with JPEG (quality 75, 30 fps), H.264 4:4:4 as a
#              viewer without rectangles over video asks ("h264-plain"), H.264
#              as the viewer's "Medium" asks ("h264": 4:4:4, quality 75, 30 fps,
#              rectangles over video when the agent announces them, as lossless
#              updates when it announces "lossless"), the same with JPEG
#              rectangles as an older viewer asks ("h264-jpeg-rects"), and the
#              "lossless" codec when the agent announces it; then TigerVNC's
#              x0vncserver with Tight (JPEG quality 7, then ZRLE, in a viewer's
#              order of preference: "tight") and with ZRLE alone ("zrle").
# Each cell is a fresh connection (bench/text_costs.cpp): 3 s to settle, the
# workload 2 s, then SECONDS (10) of figures: pictures or updates per second,
# kB per second, the server's CPU. The ratios are against "tight".
#   bench/run_text_costs.sh [BUILD_DIR]   (needs: bash scripts/install-deps.sh --bench)
# MODES and WORKLOADS (space-separated) trim a run to some cells, e.g.
#   MODES="h264 h264-jpeg-rects" WORKLOADS=typing bench/run_text_costs.sh
set -euo pipefail
build=${1:-build}
seconds=${SECONDS_PER_CELL:-10}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
agent="" vnc="" xvfb=""
cleanup() { kill $agent $vnc $xvfb 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
# shellcheck source=agent_on_xvfb.sh
source "$here/agent_on_xvfb.sh"
# The agent picks its own port (--port 0); the VNC server's is one of its
# own, so that other benchmarks running meanwhile do not answer.
vnc_port=$((20000 + RANDOM % 20000))
# The X server runs as this user, as a desktop's own does: an X server of
# another user cannot attach the agent's shared-memory segments, and every
# capture would then cross the socket.
n=70
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -ac -noreset >/dev/null 2>&1 &
xvfb=$!
sleep 1
cp "$build/agent/orvane-agent" "$build/agent/orvane-prompt" "$work/"
echo bench-password > "$work/agent_password.txt"
DISPLAY=":$n" HOME="$work" "$work/orvane-agent" --port 0 >"$work/out.txt" 2>&1 &
agent=$!
wait_for_listening "$work/out.txt" 100
results="$work/results.txt"

lines='i=0; while :; do seq -f "%06g  a terminal printing text continuously: words, numbers and symbols 0123456789 \$PATH" $i $((i + 9)); i=$((i + 10)); sleep 0.1; done'
terminal="xterm -geometry 300x78+0+0 -e sh -c '$lines'"
typing="xterm -geometry 100x30+0+0 -e cat & sleep 1.5; xdotool search --sync --class xterm windowfocus --sync; while :; do xdotool type --delay 200 'the quick brown fox jumps over the lazy dog 0123456789 '; done"
moving="ffplay -v error -an -noborder -left 0 -top 0 -x 1920 -y 1080 -f lavfi -i testsrc2=size=1920x1080:rate=30"

# cell SIDE TARGET PASSWORD PID MODE: every workload, then the latency.
cell() {
  local side=$1 target=$2 password=$3 pid=$4 mode=$5 name command line
  for name in ${WORKLOADS:-terminal typing moving latency}; do
    case $name in terminal) command=$terminal ;; typing) command=$typing ;; moving) command=$moving ;; *) command="" ;; esac
    line=$(timeout 90 "$build/bench/text_costs" "$side" "$target" "$password" "$pid" ":$n" "$mode" "$name" \
      "$seconds" "$command" | tail -1) || line="FAILED $mode $name"
    echo "$line" | tee -a "$results"
    [[ $line == SKIP* ]] && return
  done
  return 0
}

for mode in ${MODES:-jpeg h264-plain h264 h264-jpeg-rects lossless}; do
  cell orvane "127.0.0.1:$port" bench-password "$agent" "$mode"
done
# X0tigervnc itself: x0vncserver is a wrapper whose process is not the one that works.
X0tigervnc -display ":$n" -rfbport "$vnc_port" -SecurityTypes None -localhost -AlwaysShared >"$work/vnc.txt" 2>&1 &
vnc=$!
sleep 1
for mode in tight zrle; do
  cell rfb "127.0.0.1:$vnc_port" - "$vnc" "$mode"
done

echo
echo "per second: pictures (ours) or updates (x0vncserver), kB, server CPU % of one core; latency median / p90 ms"
awk -v reference=tight '
  $1 == "ROW" { modes[$2] = 1; fps[$2, $3] = $4; kb[$2, $3] = $5; cpu[$2, $3] = $6; if (!($2 in order)) { order[$2] = ++count; names[count] = $2 } }
  $1 == "LAT" && $8 == "median" { modes[$2] = 1; med[$2] = $9; p90[$2] = $12; if (!($2 in order)) { order[$2] = ++count; names[count] = $2 } }
  END {
    split("terminal typing moving", workloads, " ")
    for (w = 1; w <= 3; ++w) {
      printf "%-9s", workloads[w]
      for (i = 1; i <= count; ++i) { m = names[i]; if ((m, workloads[w]) in fps) printf " | %-10s %5.1f/s %8.1f kB %5.1f %%", m, fps[m, workloads[w]], kb[m, workloads[w]], cpu[m, workloads[w]] }
      printf "\n"
    }
    printf "%-9s", "latency"
    for (i = 1; i <= count; ++i) { m = names[i]; if (m in med) printf " | %-10s %s / %s ms", m, med[m], p90[m] }
    printf "\n\nratios against x0vncserver (%s): bytes, CPU; latency median\n", reference
    for (i = 1; i <= count; ++i) {
      m = names[i]; if (m == reference || m == "zrle") continue
      printf "%-10s", m
      for (w = 1; w <= 3; ++w) {
        x = workloads[w]
        if ((m, x) in kb && kb[reference, x] > 0 && cpu[reference, x] > 0)
          printf "  %s %.2fx bytes %.2fx CPU", x, kb[m, x] / kb[reference, x], cpu[m, x] / cpu[reference, x]
      }
      if (m in med && med[reference] > 0) printf "  latency %.2fx", med[m] / med[reference]
      printf "\n"
    }
  }' "$results"
