#!/usr/bin/env bash
# Starts an open orvane-relay on loopback and measures it (bench/relay_bench.cpp):
# a joined pair through each relay next to a direct connection, then 5,000 idle
# agents on each relay, then 200 pairs on each relay moving data at once.
#   bench/run_relay.sh [BUILD_DIR] [IDLE_AGENTS]
set -euo pipefail
build=${1:-build}
idle=${2:-5000}
ulimit -n "$(ulimit -Hn)"  # the bench and the relay each hold two sockets per idle agent
work=$(mktemp -d)
# The relay picks both ports ("any") and names them in its listening lines.
"$build/relay/orvane-relay" --open --bind 127.0.0.1 --tcp-port any --web-port any \
  --max-per-source 100000 --max-connections 100000 >"$work/relay.txt" 2>&1 &
relay=$!
trap 'kill $relay 2>/dev/null || true; rm -rf "$work"' EXIT
. "$(dirname "$0")/relay_ports.sh"
wait_for_relay_ports "$work/relay.txt"
"$build/bench/relay_bench" "$relay" "$tcp_port" "$web_port" "$idle"
echo "relay CPU time: $(ps -o times= -p $relay) s"
