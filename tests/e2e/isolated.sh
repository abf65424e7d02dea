#!/bin/sh
# Runs a test program with X displays and processes of its own, so that
# suites that start X servers and agents can run side by side:
# - a private /tmp/.X11-unix: an agent offers its access prompt on every
#   display it finds there, and the sessions it counts are those displays;
# - a PID namespace with its own /proc: the service ends agents by name.
# Display numbers stay unique across suites: the lock files in /tmp and the
# abstract sockets are still shared. Everything the program started ends
# with it. Needs CAP_SYS_ADMIN (CMake checks before it uses this).
#   usage: isolated.sh PROGRAM [ARG...]
mkdir -p /tmp/.X11-unix
exec unshare --mount --pid --fork --kill-child --mount-proc sh -c '
  mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix && exec "$@"' isolated "$@"
