#!/usr/bin/env bash
# Starts orvane-relay with an --ids file on loopback and binds 20,000 device
# IDs through it (bench/relay_ids_bench.cpp): registration and /healthz times
# at the start, along the way and at the end. The hourly quotas of new IDs
# are raised for the run: all of them come from 127.0.0.1.
#   bench/run_relay_ids.sh [BUILD_DIR] [IDS]
set -euo pipefail
build=${1:-build}
ids=${2:-20000}
work=$(mktemp -d)
key=bench-key
ORVANE_RELAY_KEY=$key "$build/relay/orvane-relay" --bind 127.0.0.1 --tcp-port any --web-port any \
  --ids "$work/ids" --new-ids-per-source 1000000 --new-ids-per-key 1000000 >"$work/relay.txt" 2>&1 &
relay=$!
trap 'kill $relay 2>/dev/null || true; rm -rf "$work"' EXIT
. "$(dirname "$0")/relay_ports.sh"
wait_for_relay_ports "$work/relay.txt"
"$build/bench/relay_ids_bench" "$relay" "$tcp_port" "$web_port" "$key" "$work/ids" "$ids"
