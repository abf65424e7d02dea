#!/usr/bin/env bash
# Cross-builds the Windows agent and service with mingw-w64: first the
# libraries they link (scripts/build-windows-deps.sh, cached outside the
# repository), then OrvaneRemoteAgent.exe and OrvaneRemoteService.exe, which
# it leaves in build-windows/. Both are linked statically: they need nothing
# but Windows' own libraries.
#   usage: scripts/build-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."

deps=$(bash scripts/build-windows-deps.sh | tail -1)
cmake -S . -B build-windows -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DORVANE_WINDOWS_DEPS="$deps" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DORVANE_WERROR=ON -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-windows -j "$(nproc)" --target orvane-agent orvane-service
cp build-windows/agent/OrvaneRemoteAgent.exe build-windows/agent/OrvaneRemoteService.exe build-windows/
echo "build-windows: OrvaneRemoteAgent.exe and OrvaneRemoteService.exe"
