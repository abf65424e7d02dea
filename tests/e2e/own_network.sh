#!/bin/sh
# Runs a command in a network namespace of its own with loopback only, so
# that a fixed port it listens on (the agent's default, 5905, which the
# service starts its agents with) is its own and not that of another suite
# or program of the machine. Where no namespace can be made (no
# CAP_SYS_ADMIN, no `ip`), runs the command as it is.
#   usage: own_network.sh COMMAND [ARG...]
if ! command -v ip >/dev/null 2>&1 || ! unshare --net true 2>/dev/null; then
  exec "$@"
fi
exec unshare --net sh -c 'ip link set lo up || exit 1; exec "$@"' own_network "$@"
