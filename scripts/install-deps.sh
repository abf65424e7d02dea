#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent and
# non-interactive; safe to run again.
#   usage: scripts/install-deps.sh [--test] [--windows] [--bench]
# With no option: what building and running the product takes. Each option
# adds a set:
#   --test     what the tests add (GoogleTest, the X tools they drive the
#              desktop with, clang for the sanitizer and fuzzing builds)
#   --windows  what cross-building the Windows agent and running it under
#              Wine adds
#   --bench    what the benchmarks add
set -euo pipefail

packages=(
  # toolchain, with a cache and a fast linker for rebuilds
  build-essential cmake ninja-build pkg-config ccache mold
  # libraries
  libssl-dev openssl nlohmann-json3-dev libcli11-dev libcurl4-openssl-dev libboost-dev
  libturbojpeg0-dev libzstd-dev libavcodec-dev libavutil-dev libswscale-dev libx264-dev
  qt6-base-dev libsystemd-dev
  libx11-dev libxext-dev libxtst-dev libxrandr-dev libxfixes-dev libxdamage-dev
  # GNOME Wayland desktops: the screen cast's PipeWire stream, and the
  # prompt dialog as a Wayland client
  libpipewire-0.3-dev qt6-wayland
  # scripts/start.sh: a private desktop when there is none, with a clock on it
  xvfb x11-apps x11-utils
)
test_packages=(
  libgtest-dev libgmock-dev
  # driving and reading the desktops of the end-to-end tests; a terminal to
  # type into and scroll
  xdotool xclip x11-xserver-utils imagemagick xterm
  # a private network of its own for the LAN shortcut's end-to-end test;
  # setpriv (util-linux) runs an X server as another user
  iproute2 util-linux
  # a headless GNOME desktop (mutter, PipeWire, WirePlumber on a private
  # session bus) for the Wayland backend's tests
  mutter pipewire wireplumber dbus
  # a GTK 3 window on that desktop (a Python script), beside the Qt one
  python3-gi gir1.2-gtk-3.0
  # systemd-analyze checks the unit that the service writes
  systemd
  # the viewer's end-to-end tests click its toolbar where this font puts the buttons
  fonts-dejavu-core
  # the sanitizer and fuzzing builds
  clang libclang-rt-14-dev
  # the balancer in front of several relays in their end-to-end test
  haproxy
)
# Cross-building the Windows agent's libraries from Debian's sources
# (scripts/build-windows-deps.sh) and its programs, and running them.
windows_packages=(mingw-w64 dpkg-dev nasm wine wine64)
# Google Benchmark, tjbench to compare JPEG figures with (and, with zstd,
# to write the fuzz seeds: scripts/fuzz-seeds.py), and what the
# whole-program benchmarks start: moving pictures and the ffmpeg program to
# compare encoders with, and a VNC server to compare latency with (the
# terminal they start comes with --test).
bench_packages=(libbenchmark-dev libjpeg-turbo-progs zstd ffmpeg tigervnc-scraping-server)

windows=0
for option in "$@"; do
  case $option in
    --test) packages+=("${test_packages[@]}") ;;
    --windows) packages+=("${windows_packages[@]}"); windows=1 ;;
    --bench) packages+=("${bench_packages[@]}") ;;
    *) echo "usage: scripts/install-deps.sh [--test] [--windows] [--bench]" >&2; exit 2 ;;
  esac
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

update=0
# apt-get source (scripts/build-windows-deps.sh) needs deb-src entries, and
# apt's lists of the sources, which only apt-get update fetches.
if [ "$windows" -eq 1 ]; then
  deb822=/etc/apt/sources.list.d/debian.sources
  if [ -f "$deb822" ]; then
    if awk '/^Types:/ && !/deb-src/ { f = 1 } END { exit !f }' "$deb822"; then
      $SUDO sed -i -E '/^Types:/{/deb-src/!s/^Types:.*/Types: deb deb-src/}' "$deb822"
      update=1
    fi
  elif [ -f /etc/apt/sources.list ] && grep -q '^deb .*debian' /etc/apt/sources.list &&
    ! grep -q '^deb-src ' /etc/apt/sources.list; then
    # Debian's own lines only: another repository may have no sources.
    grep '^deb .*debian' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      $SUDO tee -a /etc/apt/sources.list >/dev/null
    update=1
  fi
  compgen -G '/var/lib/apt/lists/*_Sources*' >/dev/null || update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

export DEBIAN_FRONTEND=noninteractive
if [ "${#missing[@]}" -gt 0 ] || [ "$update" -eq 1 ]; then
  $SUDO apt-get update -q
fi
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
