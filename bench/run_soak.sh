#!/usr/bin/env bash
# Starts the agent on a private 1920x1080 Xvfb desktop whose background
# changes colour four times a second, and soaks it (bench/soak.cpp): 100
# sessions, 10 at a time, each taking pictures and sending a small file, with
# the agent's threads, descriptors and RSS before, after and settled; then a
# 1 GiB upload while pictures stream, whose stored copy is checked here
# against the SHA-256 the sender computed. Every file the agent received is
# deleted at the end.
#   bench/run_soak.sh [BUILD_DIR] [SOAK_OPTIONS...]   e.g. --upload-mib 64
set -euo pipefail
build=build
if [ $# -gt 0 ] && [[ $1 != --* ]]; then build=$1; shift; fi
password=soak-password
work=$(mktemp -d)
xvfb=""
agent=""
changer=""
cleanup() {
  kill $changer $agent "$xvfb" 2>/dev/null || true
  # Whatever the agent stored came from this run (it may be on the desktop
  # of the display's owner rather than under $work).
  if [ -f "$work/out.txt" ]; then
    sed -n 's/.*received file //p' "$work/out.txt" | while IFS= read -r f; do
      rm -f -- "$f"
      rmdir -- "$(dirname -- "$f")" 2>/dev/null || true
    done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/agent_on_xvfb.sh"
start_agent_on_xvfb "$build" "$password" 80

# A screen that never stands still.
(while :; do
   for c in '#204060' '#602040' '#406020' '#c0c0c0'; do DISPLAY=":$n" xsetroot -solid "$c"; sleep 0.25; done
 done) &
changer=$!

status=0
"$build/bench/soak" "127.0.0.1:$port" "$password" "$agent" "$@" | tee "$work/soak.txt" || status=$?

# The upload's stored copy against the sender's digest.
if read -r _ name _ sent_sum < <(grep '^upload .* sha256 ' "$work/soak.txt"); then
  stored=$(sed -n 's/.*received file //p' "$work/out.txt" | grep -F -- "/$name" | tail -n 1 || true)
  if [ -z "$stored" ]; then
    echo "upload check: the agent logged no received file named $name"
    status=1
  else
    stored_sum=$(sha256sum -- "$stored" | cut -d' ' -f1)
    if [ "$stored_sum" = "$sent_sum" ]; then
      echo "upload check: $stored is bit-exact (sha256 $stored_sum)"
    else
      echo "upload check: $stored DIFFERS (sha256 $stored_sum, sent $sent_sum)"
      status=1
    fi
  fi
fi
echo "agent log lines with \"error\", by kind:"
sed -n 's/^[0-9-]* [0-9:]* error [^:]*: //p' "$work/out.txt" | sort | uniq -c | sort -rn | head -n 10 || true
exit $status
