#!/usr/bin/env bash
# Starts the agent on a private 1920x1080 Xvfb desktop and floods it
# (bench/flood.cpp): 2,000 idle connections, then 500 slow senders, with a
# password login from 127.0.0.1 timed during each, and the agent's threads,
# descriptors and RSS at each peak and 60 s after (10 s with --quick). It
# runs twice against the same agent: every flood connection from one source
# address (127.0.0.2, what a cap per address sees), then spread over 64
# (127.0.0.2-65, enough that a cap on the total binds before the caps per
# address); --sources N runs only that.
# After each run, the agent's log lines of that run, counted by kind.
#   bench/run_flood.sh [--quick] [--sources N] [BUILD_DIR]
set -euo pipefail
build=build
settle=60
sources_list="1 64"
while [ $# -gt 0 ]; do
  case $1 in
    --quick) settle=10 ;;
    --sources) sources_list=$2; shift ;;
    *) build=$1 ;;
  esac
  shift
done
# The agent (started from here) and the bench each hold a descriptor per
# connection.
ulimit -n "$(ulimit -Hn)"
if [ "$(ulimit -n)" -lt 6000 ]; then
  echo "warning: only $(ulimit -n) descriptors allowed; raise the hard limit (ulimit -Hn) for a full flood"
fi
password=flood-password
work=$(mktemp -d)
xvfb=""
agent=""
trap 'kill $agent "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT

. "$(dirname "$0")/agent_on_xvfb.sh"
start_agent_on_xvfb "$build" "$password" 90

status=0
for sources in $sources_list; do
  echo "=== flood connections from $sources source address(es) ==="
  from=$(wc -l <"$work/out.txt")
  "$build/bench/flood" 127.0.0.1 $port "$password" "$agent" --sources "$sources" --settle "$settle" || status=$?
  echo "agent log lines of this run, by kind (time stamps and addresses left out):"
  tail -n +"$((from + 1))" "$work/out.txt" | sed -E 's/^[0-9-]+ [0-9:]+ //; s/127\.[0-9]+\.[0-9]+\.[0-9]+/ADDR/g' |
    sort | uniq -c | sort -rn | head -n 15 || true
  if ! kill -0 "$agent" 2>/dev/null; then
    echo "the agent has ended; its last lines:"
    tail -n 20 "$work/out.txt"
    exit 1
  fi
done
exit $status
