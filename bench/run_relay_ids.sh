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
ORVANE_RELAY_KEY=$key "$build/relay/orvane-relay" --bind 127.0.0.1 --tcp-port 17100 --web-port 17180 \
  --ids "$work/ids" --new-ids-per-source 1000000 --new-ids-per-key 1000000 >"$work/relay.txt" 2>&1 &
relay=$!
trap 'kill $relay 2>/dev/null || true; rm -rf "$work"' EXIT
sleep 0.5
"$build/bench/relay_ids_bench" "$relay" 17100 17180 "$key" "$work/ids" "$ids"
