#!/usr/bin/env bash
# Framing throughput over loopback TLS next to the machine's raw AES-GCM
# speed for 16 KiB blocks (the TLS record size).
set -euo pipefail
build=${1:-build}
"$build/bench/framing_bench" --benchmark_min_time=2
echo
echo "openssl speed -evp aes-128-gcm, 16384-byte blocks:"
openssl speed -evp aes-128-gcm -bytes 16384 -seconds 3 2>/dev/null | tail -1
