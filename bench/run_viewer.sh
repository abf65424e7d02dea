#!/usr/bin/env bash
# The viewer's figures: its receive path (viewer_bench) next to tjbench
# decoding the same picture, then the real agent and the real viewer on two
# private Xvfb desktops: the viewer's CPU while it shows a still remote
# screen, and change-to-glass latency (glass_latency).
set -euo pipefail
build=${1:-build}
build=$(cd "$build" && pwd)
"$build/bench/viewer_bench" --benchmark_min_time=1

work=$(mktemp -d)
"$build/bench/viewer_bench" --save-jpeg "$work/desktop.jpg" 90 444
echo
echo "tjbench decoding the same 1920x1080 q90 4:4:4 picture to RGB:"
(cd "$work" && tjbench desktop.jpg -rgb -benchtime 2 -warmup 1 -quiet)

free_display() {
  local n=$1
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  echo "$n"
}
a=$(free_display 70)
Xvfb ":$a" -screen 0 1920x1080x24 -nolisten tcp -noreset -ac >/dev/null 2>&1 &
xa=$!
sleep 0.5
v=$(free_display $((a + 1)))
Xvfb ":$v" -screen 0 1920x1080x24 -nolisten tcp -noreset -ac >/dev/null 2>&1 &
xv=$!
cleanup() { kill "${viewer:-}" "${agent:-}" "$xa" "$xv" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
sleep 1

mkdir -p "$work/agent" "$work/home"
cp "$build/agent/orvane-agent" "$build/agent/orvane-prompt" "$work/agent/"
echo "bench-password" > "$work/agent/agent_password.txt"
DISPLAY=":$a" "$work/agent/orvane-agent" --port 0 >"$work/agent/out.txt" 2>&1 &
agent=$!
# shellcheck source=agent_on_xvfb.sh
source "$(dirname "$0")/agent_on_xvfb.sh"
wait_for_listening "$work/agent/out.txt" 100
# Pinned beforehand, so no first-use question interrupts the run.
fp=$(openssl x509 -in "$work/agent/agent_cert.pem" -outform DER | sha256sum | cut -c1-64 | tr a-f A-F |
  sed 's/../&:/g; s/:$//')
printf '{\n  "127.0.0.1:%s": "%s"\n}' "$port" "$fp" > "$work/home/.orvane_remote_pins.json"

HOME="$work/home" XDG_RUNTIME_DIR="$work/home" DISPLAY=":$v" "$build/viewer/orvane-viewer" "127.0.0.1:$port" \
  >"$work/viewer.txt" 2>&1 &
viewer=$!
export DISPLAY=":$v"
main=$(xdotool search --sync --onlyvisible --name '^Orvane Remote Desktop$' | head -1)
xdotool windowfocus --sync "$main" key Tab type bench-password
xdotool key Return
xdotool search --sync --onlyvisible --name '^Orvane Remote Desktop - ' >/dev/null
sleep 3

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$viewer/stat"; }
c0=$(cpu)
sleep 20
c1=$(cpu)
echo
echo "viewer CPU on a still remote screen over 20 s: $(awk -v d=$((c1 - c0)) -v t="$ticks" \
  'BEGIN { printf "%.2f %% of one core", d / t / 20 * 100 }')"

echo
echo "change-to-glass (agent desktop colour → viewer window pixel), High preset:"
"$build/bench/glass_latency" ":$a" ":$v" 640 400 30
