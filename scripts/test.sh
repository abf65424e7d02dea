#!/usr/bin/env bash
# Installs what is needed, builds everything from scratch and runs the whole
# test suite: the normal build's tests, then the shared library's tests
# again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)

echo "== build (warnings are errors) and run every test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== the tests again under ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_SANITIZE=thread \
  -DORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs"
# TSan needs a fixed memory layout on kernels with wide address randomisation.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  setarch "$(uname -m)" -R ctest --test-dir build-tsan --output-on-failure -j "$jobs"
