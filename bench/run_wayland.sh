#!/usr/bin/env bash
# The agent on a headless GNOME desktop (mutter --headless, PipeWire) side
# by side with the agent on Xvfb at the same size (1920x1080): still-screen
# CPU, change to first picture byte (median, p90), pictures per second on a
# moving picture, and the capture's copy per frame. mutter here renders
# without a GPU and offers only SHM buffers (it says "Disabling DMA buffer
# screen sharing"), so there is no DMA-BUF figure on such a machine.
#   bench/run_wayland.sh [BUILD_DIR]   (built with -DORVANE_BUILD_BENCH=ON and tests)
set -euo pipefail
build=${1:-build}
exec "$build/bench/wayland_bench"
