#!/usr/bin/env bash
# Installs what is needed, builds the product and starts the agent on this
# desktop ($DISPLAY), or on a private Xvfb desktop when there is none. The
# agent prints its device ID and certificate fingerprint and listens on
# port 5905 (override with --port); its files live in build/agent/.
#
#   bash scripts/start.sh [AGENT OPTIONS]     the agent
#   bash scripts/start.sh viewer [TARGET]     the viewer, on this desktop
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

if [ "${1:-}" = "viewer" ]; then
  shift
  if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    echo "The viewer needs a desktop: set DISPLAY to an X display." >&2
    exit 1
  fi
  exec build/viewer/orvane-viewer "$@"
fi

if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  n=50
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  echo "No X display: starting a private desktop on :$n"
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
  export DISPLAY=":$n"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  xclock -geometry 300x300+100+100 >/dev/null 2>&1 &
fi

echo "Agent on display $DISPLAY (Ctrl-C stops it)"
build/agent/orvane-agent "$@"
