#!/usr/bin/env bash
# The Windows agent under Wine next to the Linux agent on the same private
# 1920x1080 Xvfb desktop, one after the other, measured from a viewer's side
# by bench/agent_load.cpp: the CPU of a still screen (the agent's with the X
# server's, which copies the screen to it; for Wine also wineserver's and
# Wine's desktop process's) and the time from asking for a whole 1080p
# picture to having received it.
#   bench/run_wine_agent.sh [BUILD_DIR] [WINDOWS_BUILD_DIR]
# (needs the Windows agent: bash scripts/build-windows.sh)
set -euo pipefail
build=${1:-build}
windows_build=${2:-build-windows}
work=$(mktemp -d)
agent=""
xvfb=""
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
cleanup() {
  kill $agent 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  kill $xvfb 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/agent_on_xvfb.sh"

echo "== the Linux agent"
start_agent_on_xvfb "$build" bench-password 80
echo "(CPU of processes $agent,$xvfb: the agent, the X server)"
"$build/bench/agent_load" "127.0.0.1:$port" bench-password "$agent,$xvfb" ":$n" jpeg still whole
kill "$agent"
wait "$agent" 2>/dev/null || true

echo "== the Windows agent under Wine"
# Wine's own start-up (a new prefix) is done before anything is measured.
mkdir -p "$work/windows"
cp "$windows_build/OrvaneRemoteAgent.exe" "$work/windows/"
echo bench-password > "$work/windows/agent_password.txt"
DISPLAY=":$n" HOME="$work/home" wineboot -i >/dev/null 2>&1
DISPLAY=":$n" HOME="$work/home" wine "$work/windows/OrvaneRemoteAgent.exe" --port 0 >"$work/windows/out.txt" 2>&1 &
agent=$!
wait_for_listening "$work/windows/out.txt" 600
pids=$agent,$xvfb
for name in wineserver64 explorer.exe; do
  for pid in $(pgrep -f "$name"); do
    grep -qz "^WINEPREFIX=$WINEPREFIX$" "/proc/$pid/environ" 2>/dev/null && pids="$pids,$pid"
  done
done
echo "(CPU of processes $pids: the agent, the X server, wineserver, Wine's desktop)"
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
declare -A before
for pid in ${pids//,/ }; do before[$pid]=$(cpu_ticks "$pid"); done
"$build/bench/agent_load" "127.0.0.1:$port" bench-password "$pids" ":$n" jpeg still whole
for pid in ${pids//,/ }; do
  echo "  $(tr '\0' ' ' < "/proc/$pid/cmdline" | cut -c1-60): $(( ($(cpu_ticks "$pid") - before[$pid]) * 1000 / $(getconf CLK_TCK) )) ms of CPU over both steps"
done
