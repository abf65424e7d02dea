#!/usr/bin/env bash
# Starts a private 1920x1080 Xvfb desktop and the agent on it, then measures
# the agent from a viewer's side (bench/agent_load.cpp).
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
n=70
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
cp "$build/agent/orvane-agent" "$build/agent/orvane-prompt" "$work/"
echo "bench-password" > "$work/agent_password.txt"
cleanup() { kill "$agent" "$xvfb" 2>/dev/null || true; rm -rf "$work"; }
sleep 1
DISPLAY=":$n" "$work/orvane-agent" --port 15999 >"$work/out.txt" 2>&1 &
agent=$!
trap cleanup EXIT
sleep 1
"$build/bench/agent_load" 127.0.0.1:15999 bench-password "$agent" ":$n"
