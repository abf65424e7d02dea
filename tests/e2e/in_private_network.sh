#!/bin/sh
# Runs a command in a network namespace of its own whose loopback also
# carries a private address, the source of its default route, as a PC on a
# home network has. The command learns the address from
# ORVANE_E2E_LAN_ADDRESS. Exits 77 (skipped) where no namespace can be made.
#   usage: in_private_network.sh COMMAND [ARG...]
address=10.77.0.1
if ! unshare --net true 2>/dev/null; then
  echo "cannot make a network namespace here (needs CAP_SYS_ADMIN); skipped"
  exit 77
fi
exec unshare --net sh -c '
  ip link set lo up &&
  ip addr add "$0/16" dev lo &&
  ip route add default dev lo src "$0" || exit 77
  ORVANE_E2E_LAN_ADDRESS="$0" exec "$@"' "$address" "$@"
