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
listening_port() {  # the port of the relay's line "NAME relay listening on port N"
  sed -n "s/.*$1 relay listening on port \([0-9][0-9]*\).*/\1/p" "$work/relay.txt" | head -1
}
for _ in $(seq 50); do
  tcp_port=$(listening_port TCP) web_port=$(listening_port WebSocket)
  [ -n "$tcp_port" ] && [ -n "$web_port" ] && break
  sleep 0.1
done
[ -n "$tcp_port" ] && [ -n "$web_port" ] || { cat "$work/relay.txt"; exit 1; }
"$build/bench/relay_bench" "$relay" "$tcp_port" "$web_port" "$idle"
echo "relay CPU time: $(ps -o times= -p $relay) s"
