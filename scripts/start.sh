#!/usr/bin/env bash
# Installs what is needed, builds the product and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

echo
echo "Built: the shared protocol library (build/shared), the platform layer (build/platform)"
echo "and the benchmarks (build/bench). The agent and the viewer programs are not built yet."
