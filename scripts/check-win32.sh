#!/usr/bin/env bash
# Cross-compiles the Windows platform backend and the Windows service with
# mingw-w64 (warnings are errors) and links win32_smoke.exe, which proves
# that every symbol of the backend resolves, and OrvaneRemoteService.exe.
# Nothing runs: the programs need Windows.
#   usage: scripts/check-win32.sh [folder to keep the two programs in]
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
ar=${MINGW_AR:-x86_64-w64-mingw32-ar}
for tool in "$cxx" "$ar"; do
  if ! command -v "$tool" >/dev/null; then
    echo "check-win32: $tool not found (install the mingw-w64 package)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-win32.XXXXXX")
trap 'rm -rf "$work"' EXIT

flags=(-std=c++20 -Wall -Wextra -Werror -I platform/include -I shared/include
  -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -D_WIN32_WINNT=0x0A00)
# The service is built on the Windows backend's own helpers.
service_flags=("${flags[@]}" -I service/include -I platform/win32)

# The backend converts text with the shared library's Windows helpers.
platform_sources=(platform/win32/*.cpp platform/platform.cpp shared/src/win32/sys_win32.cpp)
service_sources=(service/src/agent_service.cpp service/src/service_log.cpp service/src/win32/*.cpp)

# Compile in parallel; every compiler's status is checked.
sources=()
objects=()
pids=()
object_of() { echo "$work/$(echo "${1%.cpp}" | tr / _).o"; }
compile() {  # source, then its flags
  local src=$1
  shift
  sources+=("$src")
  objects+=("$(object_of "$src")")
  "$cxx" "$@" -c "$src" -o "$(object_of "$src")" &
  pids+=($!)
}
for src in "${platform_sources[@]}"; do compile "$src" "${flags[@]}"; done
for src in "${service_sources[@]}"; do compile "$src" "${service_flags[@]}"; done
failed=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "check-win32: ${sources[$i]} does not compile" >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1

platform_objects=("${objects[@]:0:${#platform_sources[@]}}")
service_objects=("${objects[@]:${#platform_sources[@]}}")
smoke_main=$(object_of platform/win32/smoke_main.cpp)

# Every backend object goes into the smoke program, so all of them must link.
smoke="$work/win32_smoke.exe"
"$cxx" -o "$smoke" "${platform_objects[@]}" -static \
  -lwtsapi32 -luser32 -lgdi32 -lshell32 -lole32 -luuid -ladvapi32 -luserenv

# The service takes from the backend only what it calls (processes, texts,
# program_dir), through an archive, so it needs no desktop libraries.
backend="$work/liborvane_win32.a"
library_objects=()
for obj in "${platform_objects[@]}"; do
  [ "$obj" = "$smoke_main" ] || library_objects+=("$obj")
done
"$ar" rcs "$backend" "${library_objects[@]}"
service="$work/OrvaneRemoteService.exe"
"$cxx" -o "$service" "${service_objects[@]}" "$backend" -static -ladvapi32 -luserenv -lwtsapi32

if [ $# -ge 1 ]; then
  mkdir -p "$1"
  cp "$smoke" "$service" "$1/"
fi
echo "win32 backend: compiled and linked (${#platform_sources[@]} files into win32_smoke.exe," \
  "${#service_sources[@]} with the backend into OrvaneRemoteService.exe)"
