#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Idempotent and non-interactive; safe to run again.
#   usage: scripts/install-deps.sh [--bench]
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  mingw-w64
  # cross-building the Windows agent's libraries from Debian's sources
  # (scripts/build-windows-deps.sh) and running its programs
  dpkg-dev nasm wine wine64
  # libraries
  libssl-dev openssl nlohmann-json3-dev libcli11-dev libcurl4-openssl-dev libboost-dev
  libturbojpeg0-dev libjpeg-turbo-progs
  libavcodec-dev libavutil-dev libswscale-dev libx264-dev
  qt6-base-dev
  libsystemd-dev
  libx11-dev libxext-dev libxtst-dev libxrandr-dev libxfixes-dev libxdamage-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xdotool xclip x11-apps x11-utils x11-xserver-utils imagemagick
  # a private network of its own for the LAN shortcut's end-to-end test
  iproute2 util-linux
  # systemd-analyze checks the unit that the service writes
  systemd
  # the viewer's end-to-end tests click its toolbar where this font puts the buttons
  fonts-dejavu-core
)
# With --bench, also what the whole-program benchmarks start: moving
# pictures and the ffmpeg program to compare encoders with, a terminal, and
# a VNC server to compare latency with.
if [ "${1:-}" = "--bench" ]; then
  packages+=(ffmpeg xterm tigervnc-scraping-server)
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# apt-get source (scripts/build-windows-deps.sh) needs deb-src entries, and
# apt's lists of the sources, which only apt-get update fetches.
update=0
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
