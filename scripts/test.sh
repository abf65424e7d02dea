#!/usr/bin/env bash
# The test gate.
#   bash scripts/test.sh          installs what the tests need, builds, makes
#                                 the Debian package and runs every test of
#                                 the normal build (units, widgets, end to end
#                                 on Xvfb, the package)
#   bash scripts/test.sh --full   the same, plus the Windows agent and service
#                                 cross-built with mingw-w64 and tested under
#                                 Wine, the benchmarks built, a short run of
#                                 every fuzzer, every suite again under
#                                 AddressSanitizer with UndefinedBehaviorSanitizer
#                                 and the unit suites under ThreadSanitizer
# Each stage prints its time, and the run ends with a table of them.
set -euo pipefail
cd "$(dirname "$0")/.."

full=0
case "${1:-}" in
  --full) full=1 ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--full]" >&2; exit 2 ;;
esac
jobs=$(nproc)

# ccache (when CMake finds it): paths are taken relative to the clone, so
# clones in other folders share the cache; precompiled headers need the
# sloppiness.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

stage_names=()
stage_times=()
current=""
started=0

minutes() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

stage_table() {
  local status=$? i total=0
  [ -n "$current" ] && stage_names+=("$current (failed)") && stage_times+=($((SECONDS - started)))
  echo
  echo "stage times (m:ss)"
  for i in "${!stage_names[@]}"; do
    printf '  %-44s %6s\n' "${stage_names[$i]}" "$(minutes "${stage_times[$i]}")"
    total=$((total + stage_times[i]))
  done
  printf '  %-44s %6s\n' "total" "$(minutes "$total")"
  return "$status"
}
trap stage_table EXIT

# stage NAME COMMAND...: runs one stage and records how long it took.
stage() {
  current=$1
  shift
  echo "== $current"
  started=$SECONDS
  "$@"
  stage_names+=("$current")
  stage_times+=($((SECONDS - started)))
  echo "-- $current: $(minutes $((SECONDS - started)))"
  current=""
}

install_packages() {
  if [ "$full" -eq 1 ]; then
    bash scripts/install-deps.sh --test --windows --bench
  else
    bash scripts/install-deps.sh --test
  fi
}

build_normal() {
  local options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON -DORVANE_BUILD_TESTS=ON)
  # The full gate also tests the Windows agent under Wine and builds the
  # benchmarks; the quick one leaves both out, also after a full run.
  if [ "$full" -eq 1 ]; then
    options+=(-DORVANE_BUILD_BENCH=ON -DORVANE_WINDOWS_AGENT="$PWD/build-windows/OrvaneRemoteAgent.exe")
  else
    options+=(-DORVANE_BUILD_BENCH=OFF -DORVANE_WINDOWS_AGENT=)
  fi
  cmake -S . -B build -G Ninja "${options[@]}" >/dev/null
  cmake --build build -j "$jobs"
}

# The Debian package into build/package/; its own tests unpack and check it.
make_package() {
  cpack --config build/CPackConfig.cmake -G DEB -B build/package >/dev/null
}

normal_tests() {
  ctest --test-dir build --output-on-failure -j "$jobs"
}

# One clang build with AddressSanitizer, UndefinedBehaviorSanitizer and the
# fuzzers' coverage serves both the fuzzers and the tests under those
# sanitizers.
# The sanitizer builds are optimised with -O1, as the sanitizers advise:
# reports stay exact and the build is faster.
sanitizer_flags=-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG"

build_asan() {
  CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$sanitizer_flags" -DORVANE_FUZZ=ON \
    -DORVANE_SANITIZE=address -DORVANE_BUILD_TESTS=ON -DORVANE_BUILD_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs"
}

# Every parser that meets the wire, FUZZ_SECONDS (default 20) each, one
# fuzzer per core at a time.
fuzzers=(
  agent/fuzz/handshake_fuzz agent/fuzz/session_fuzz
  relay/fuzz/relay_request_fuzz
  shared/fuzz/framing_fuzz shared/fuzz/ws_frames_fuzz shared/fuzz/relay_reply_fuzz shared/fuzz/session_info_fuzz
  shared/fuzz/picture_fuzz shared/fuzz/lossless_fuzz shared/fuzz/video_fuzz shared/fuzz/xfer_fuzz shared/fuzz/monitors_fuzz
  viewer/fuzz/listing_fuzz
)

# run_fuzzer PATH: one fuzzer on its seeds and the corpus it keeps in
# build-fuzz/corpus; its output in build-fuzz/fuzz-logs, shown when it fails.
run_fuzzer() {
  local name corpus seeds log
  name=$(basename "$1" _fuzz)
  corpus=build-fuzz/corpus/$name
  seeds=$(dirname "$1")/corpus/$name
  log=build-fuzz/fuzz-logs/$name.log
  mkdir -p "$corpus" build-fuzz/fuzz-logs
  [ -d "$seeds" ] || seeds=""
  # shellcheck disable=SC2086
  if "build-fuzz/$1" -max_total_time="${FUZZ_SECONDS:-20}" -print_final_stats=0 "$corpus" $seeds >"$log" 2>&1; then
    echo "$name: $(tail -n 1 "$log")"
  else
    echo "-- $name failed:"
    tail -n 40 "$log"
    return 1
  fi
}
export -f run_fuzzer

fuzz() {
  printf '%s\n' "${fuzzers[@]}" | xargs -P "$jobs" -n 1 bash -c 'run_fuzzer "$1"' _
}

asan_tests() {
  # Leak checking stays off: the system's libraries (D-Bus under Qt, x264 on
  # a failed open, OpenSSL's globals) report blocks they keep until exit.
  ASAN_OPTIONS="detect_leaks=0" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
    ctest --test-dir build-fuzz --output-on-failure -j "$jobs"
}

# The suites whose threads are ours. The X backend's suite and the viewer's
# windows stay out: Qt and libX11 are not built with ThreadSanitizer, so it
# cannot see their locks and reports races inside them (a delete in QtGui
# under the widget tests, "unlock of an unlocked mutex" in XSync, the
# prompt dialog stopped by such a report). Both run under AddressSanitizer.
tsan_suites=(shared_tests agent_tests viewer_tests viewer_connect_tests relay_tests service_tests linux_platform_tests)

build_tsan() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$sanitizer_flags" -DORVANE_SANITIZE=thread \
    -DORVANE_BUILD_TESTS=ON -DORVANE_BUILD_BENCH=OFF >/dev/null
  cmake --build build-tsan -j "$jobs" --target exit_with_tls_threads "${tsan_suites[@]}"
}

tsan_tests() {
  local labels
  labels=$(IFS='|'; echo "${tsan_suites[*]}")
  # TSan needs a fixed memory layout on kernels with wide address randomisation.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp" \
    setarch "$(uname -m)" -R ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L "^($labels)\$"
}

stage "install packages" install_packages
if [ "$full" -eq 1 ]; then
  # Built once per machine into ~/.cache/orvane-windows; later runs reuse them.
  stage "Windows libraries" bash -c 'bash scripts/build-windows-deps.sh >/dev/null'
  stage "Windows agent and service" bash scripts/build-windows.sh
fi
stage "build (warnings are errors)" build_normal
stage "Debian package" make_package
stage "tests" normal_tests
if [ "$full" -eq 1 ]; then
  stage "clang build: ASan, UBSan, fuzzers" build_asan
  stage "fuzzing" fuzz
  stage "tests under ASan and UBSan" asan_tests
  stage "ThreadSanitizer build" build_tsan
  stage "tests under ThreadSanitizer" tsan_tests
fi
