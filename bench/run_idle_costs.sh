#!/usr/bin/env bash
# What the agent and the viewer cost when nothing happens, and what the
# agent keeps after a burst of sessions, on private 1920x1080 Xvfb desktops:
#   1. the agent's CPU over 20 s on a still screen with the real viewer
#      connected, and that viewer's CPU over the same 20 s;
#   2. the agent's RSS at start-up, at its peak and 5 s after 300 sessions,
#      10 at a time (bench/run_soak.sh, without its upload).
#   bench/run_idle_costs.sh [BUILD_DIR]   (built with -DORVANE_BUILD_BENCH=ON)
set -euo pipefail
build=${1:-build}
build=$(cd "$build" && pwd)
password=idle-password
work=$(mktemp -d)
xvfb="" agent="" viewer="" viewer_xvfb=""
cleanup() { kill $viewer $agent $viewer_xvfb $xvfb 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

. "$(dirname "$0")/agent_on_xvfb.sh"
start_agent_on_xvfb "$build" "$password" 60
start_viewer_on_xvfb "$build" $port "$password" $((n + 1))
sleep 5  # the first whole picture and its refinement are behind us

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
a0=$(cpu $agent) v0=$(cpu $viewer)
sleep 20
a1=$(cpu $agent) v1=$(cpu $viewer)
percent() { awk -v d="$1" -v t="$ticks" 'BEGIN { printf "%.2f %% of one core", d / t / 20 * 100 }'; }
echo "agent CPU on a still screen, one viewer connected, over 20 s: $(percent $((a1 - a0)))"
echo "viewer CPU on a still remote screen over the same 20 s: $(percent $((v1 - v0)))"
kill $viewer $agent $viewer_xvfb $xvfb 2>/dev/null || true
wait $viewer $agent 2>/dev/null || true
viewer="" agent="" viewer_xvfb="" xvfb=""

echo
echo "agent RSS over 300 sessions, 10 at a time (bench/run_soak.sh):"
"$(dirname "$0")/run_soak.sh" "$build" --sessions 300 --parallel 10 --upload-mib 0 | tee "$work/soak.txt"
echo
grep '^RSS: ' "$work/soak.txt"
