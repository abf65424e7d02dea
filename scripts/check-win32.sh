#!/usr/bin/env bash
# Cross-compiles the Windows platform backend with mingw-w64 (warnings are
# errors) and links it into win32_smoke.exe, which proves that every symbol
# resolves. Nothing runs: the program needs Windows.
#   usage: scripts/check-win32.sh [folder to keep win32_smoke.exe in]
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
if ! command -v "$cxx" >/dev/null; then
  echo "check-win32: $cxx not found (install the mingw-w64 package)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-win32.XXXXXX")
trap 'rm -rf "$work"' EXIT

flags=(-std=c++20 -Wall -Wextra -Werror -I platform/include -I shared/include
  -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -D_WIN32_WINNT=0x0A00)

# Compile in parallel; every compiler's status is checked.
sources=(platform/win32/*.cpp platform/platform.cpp)
objects=()
pids=()
for src in "${sources[@]}"; do
  obj="$work/$(echo "${src%.cpp}" | tr / _).o"
  objects+=("$obj")
  "$cxx" "${flags[@]}" -c "$src" -o "$obj" &
  pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "check-win32: ${sources[$i]} does not compile" >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1

exe="$work/win32_smoke.exe"
"$cxx" -o "$exe" "${objects[@]}" -static -lwtsapi32 -luser32 -lgdi32 -lshell32 -lole32 -luuid
if [ $# -ge 1 ]; then
  mkdir -p "$1"
  cp "$exe" "$1/"
fi
echo "win32 backend: compiled and linked (${#sources[@]} files into win32_smoke.exe)"
