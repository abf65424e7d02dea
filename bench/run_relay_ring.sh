#!/usr/bin/env bash
# Three open orvane-relay instances behind HAProxy (Debian's haproxy) on
# loopback, measured by bench/relay_ring_bench.cpp: registrations per second
# and memory per idle agent on each instance, a pair through HAProxy next to
# one instance directly, 200 pairs moving data, and the time until the agents
# of a killed instance are registered again. The balancer settings are
# deploy/haproxy.cfg's (checks every 2 s, rise 2, fall 3), over plain ws://.
#   bench/run_relay_ring.sh [BUILD_DIR] [IDLE_AGENTS]
# HAProxy holds two descriptors per agent: with a limit of 20,000 per
# process, 15,000 agents need two HAProxy processes (the same configuration,
# so the same placement), each given half of the agents.
set -euo pipefail
build=${1:-build}
idle=${2:-15000}
ulimit -n "$(ulimit -Hn)"
limit=$(ulimit -n)
per_balancer=$(( (limit - 2000) / 2 ))
balancers=$(( (idle + per_balancer - 1) / per_balancer ))
echo "descriptor limit $limit: $balancers HAProxy process(es) for $idle agents"
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

ring=""
for i in 1 2 3; do ring+="server relay$i 127.0.0.1:1808$i id $i weight 16"$'\n'; done
printf '%s' "$ring" >"$work/ring.txt"
instance_pids=()
for i in 1 2 3; do
  "$build/relay/orvane-relay" --open --bind 127.0.0.1 --tcp-port 0 --web-port "1808$i" \
    --ring "$work/ring.txt" --ring-id "$i" --max-per-source 100000 --max-per-key 100000 \
    --max-connections 100000 >"$work/relay$i.txt" 2>&1 &
  pids+=($!)
  instance_pids+=($!)
done

ports=()
balancer_pids=()
for b in $(seq 1 "$balancers"); do
  port=$((18440 + b))
  cat >"$work/haproxy$b.cfg" <<CFG
global
  maxconn $(( (limit - 1000) / 2 ))
defaults
  mode http
  timeout connect 5s
  timeout client 60s
  timeout server 60s
  timeout tunnel 1h
  option redispatch
  retries 2
frontend relay
  bind 127.0.0.1:$port
  default_backend relays
backend relays
  balance url_param id
  hash-type consistent
  option httpchk GET /healthz
  default-server check inter 2s rise 2 fall 3 on-marked-down shutdown-sessions
$(sed 's/^/  /' "$work/ring.txt")
CFG
  haproxy -db -f "$work/haproxy$b.cfg" >"$work/haproxy$b.txt" 2>&1 &
  pids+=($!)
  balancer_pids+=($!)
  ports+=("$port")
done
sleep 1
join() { local IFS=,; echo "$*"; }
"$build/bench/relay_ring_bench" "$work/ring.txt" "$(join "${ports[@]}")" "$(join "${instance_pids[@]}")" \
  "$(join "${balancer_pids[@]}")" "$idle"
for i in 2 3; do
  echo "relay$i: $(grep -c 'handed back' "$work/relay$i.txt" || true) hand-backs; $(grep 'ring:' "$work/relay$i.txt" | tail -3 | tr '\n' ' ')"
done
