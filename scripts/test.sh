#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite:
# the Windows agent and service cross-built with mingw-w64, every test of
# the normal build (the Debian package made first, so its tests check it;
# the Windows agent's under Wine among them), a short fuzzing run, the
# shared library's, the agent's, the viewer's (non-window), the relay's and
# the service's tests again under ThreadSanitizer, and every test again
# under AddressSanitizer with UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)

# Its libraries are built once per machine into ~/.cache/orvane-windows
# (about 20 minutes), later runs reuse them.
echo "== the Windows agent and service, cross-built with mingw-w64"
bash scripts/build-windows.sh

echo "== build (warnings are errors) and run every test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON \
  -DORVANE_WINDOWS_AGENT="$PWD/build-windows/OrvaneRemoteAgent.exe" >/dev/null
cmake --build build -j "$jobs"
# The Debian package into build/package/; its own tests unpack and check it.
cpack --config build/CPackConfig.cmake -G DEB -B build/package
ctest --test-dir build --output-on-failure -j "$jobs"

# One clang build with AddressSanitizer, UndefinedBehaviorSanitizer and the
# fuzzers' coverage serves both the fuzzers and the tests under those
# sanitizers.
echo "== a clang build with AddressSanitizer, UndefinedBehaviorSanitizer and fuzzing coverage"
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_FUZZ=ON \
  -DORVANE_SANITIZE=address -DORVANE_BUILD_TESTS=ON -DORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"

# Every parser that meets the wire, FUZZ_SECONDS (default 20) each: about
# four minutes for the eleven targets.
echo "== fuzzing briefly what agent, viewer and relay read from their peers"
fuzzers=(
  agent/fuzz/handshake_fuzz agent/fuzz/session_fuzz
  relay/fuzz/relay_request_fuzz
  shared/fuzz/framing_fuzz shared/fuzz/ws_frames_fuzz shared/fuzz/relay_reply_fuzz shared/fuzz/session_info_fuzz
  shared/fuzz/picture_fuzz shared/fuzz/video_fuzz shared/fuzz/xfer_fuzz
  viewer/fuzz/listing_fuzz
)
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer" _fuzz)
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=$(dirname "$fuzzer")/corpus/$name
  [ -d "$seeds" ] || seeds=""
  echo "-- $name"
  "build-fuzz/$fuzzer" -max_total_time="${FUZZ_SECONDS:-20}" -print_final_stats=0 "$corpus" $seeds 2>&1 | tail -n 20
done

echo "== every test again under AddressSanitizer and UndefinedBehaviorSanitizer"
# Leak checking stays off: the system's libraries (D-Bus under Qt, x264 on
# a failed open, OpenSSL's globals) report blocks they keep until exit.
ASAN_OPTIONS="detect_leaks=0" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
  ctest --test-dir build-fuzz --output-on-failure -j "$jobs"

echo "== the tests again under ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_SANITIZE=thread \
  -DORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target shared_tests exit_with_tls_threads agent_tests viewer_tests viewer_connect_tests relay_tests service_tests
# TSan needs a fixed memory layout on kernels with wide address randomisation.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp" \
  setarch "$(uname -m)" -R ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  -L '^(shared_tests|agent_tests|viewer_tests|viewer_connect_tests|relay_tests|service_tests)$'
