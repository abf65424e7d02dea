#!/usr/bin/env bash
# Cross-builds, for 64-bit Windows with mingw-w64, the static libraries the
# Windows agent links (OpenSSL, libjpeg-turbo, x264, FFmpeg) from
# Debian's own source packages, into a cache outside the work tree. Each set
# of source versions (and each version of this script and of the toolchain)
# gets a prefix of its own, so a second run only prints it.
#   usage: prefix=$(scripts/build-windows-deps.sh | tail -1)
#   then:  cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#                -DORVANE_WINDOWS_DEPS="$prefix" ...
# The cache is ${ORVANE_WINDOWS_CACHE:-~/.cache/orvane-windows}; progress
# goes to stderr, build logs to logs/ in the cache. Needs deb-src entries and
# the packages of scripts/install-deps.sh --windows.
set -euo pipefail

cache=$(realpath -m "${ORVANE_WINDOWS_CACHE:-$HOME/.cache/orvane-windows}")
# Configure scripts and the path rewriting below take no such characters.
case $cache in *[[:space:]\|\&\\]*)
  echo "build-windows-deps: no spaces, |, & or \\ in the cache path, please: $cache" >&2
  exit 1 ;;
esac
sources=$cache/sources
mkdir -p "$sources"

cd "$(dirname "$0")/.."
repo=$PWD

triple=x86_64-w64-mingw32
cc=$triple-gcc-posix
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)
libraries=(openssl libjpeg-turbo x264 ffmpeg)

say() { echo "build-windows-deps: $*" >&2; }
die() { say "$*"; exit 1; }

for tool in "$cc" "$triple-g++-posix" "$triple-windres" nasm cmake ninja make perl \
  pkg-config apt-get dpkg-source flock; do
  command -v "$tool" >/dev/null || die "$tool not found (run scripts/install-deps.sh --windows)"
done

# One run at a time: a second one waits, then finds the first one's prefix.
exec 9>"$cache/.lock"
flock 9

# Newest first; dpkg knows how Debian versions sort.
sorted_versions() {
  local sorted=() v i
  for v in "$@"; do
    i=${#sorted[@]}
    sorted+=("$v")
    while [ "$i" -gt 0 ] && dpkg --compare-versions "${sorted[$((i - 1))]}" lt "$v"; do
      sorted[i]=${sorted[$((i - 1))]}
      i=$((i - 1))
    done
    sorted[i]=$v
  done
  printf '%s\n' "${sorted[@]}"
}

# The version of a source package to build: the newest that apt knows and
# that is in the cache or can be downloaded. A mirror can list a version
# before it serves its files; such a version is tried again after a day.
pick_version() {
  local pkg=$1 v base
  local listed
  listed=$(apt-cache showsrc "$pkg" 2>/dev/null |
    awk -v p="$pkg" '/^Package:/ { ok = ($2 == p) } ok && /^Version:/ { print $2 }')
  [ -n "$listed" ] || die "apt knows no source package $pkg (deb-src entries missing? run scripts/install-deps.sh --windows)"
  # shellcheck disable=SC2086
  for v in $(sorted_versions $listed); do
    base=$sources/${pkg}_${v#*:}
    if [ -f "$base.ok" ]; then
      echo "$v"
      return
    fi
    if [ -n "$(find "$base.missing" -mmin -1440 2>/dev/null)" ]; then
      continue
    fi
    say "downloading the source of $pkg $v"
    # apt drops to the _apt user to download, which cannot write here.
    if (cd "$sources" && apt-get source --download-only -q -o APT::Sandbox::User="$(id -un)" \
      "$pkg=$v" >"$base.download.log" 2>&1); then
      touch "$base.ok"
      rm -f "$base.missing" "$base.download.log"
      echo "$v"
      return
    fi
    touch "$base.missing"
    say "$pkg $v cannot be downloaded (see $base.download.log); trying an older version"
  done
  die "no version of $pkg can be downloaded"
}

declare -A version
for pkg in "${libraries[@]}"; do
  version[$pkg]=$(pick_version "$pkg")
done

# What the prefix is made of: the sources, the compilers, this script and
# the toolchain file, whose comments and blank lines change nothing built.
manifest() {
  local pkg file
  for pkg in "${libraries[@]}"; do echo "$pkg ${version[$pkg]}"; done
  dpkg-query -W gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev nasm
  for file in scripts/build-windows-deps.sh cmake/mingw-w64-x86_64.cmake; do
    echo "$file $(sed -e '/^[[:space:]]*#/d' -e '/^[[:space:]]*$/d' "$repo/$file" | sha256sum | cut -c1-64)"
  done
}
key=$(manifest | sha256sum | cut -c1-12)
prefix=$cache/deps-$key

# nlohmann/json and CLI11 are header-only and come from the host's Debian
# packages; linked into the prefix, their CMake packages put <prefix>/include
# on the compiler's path instead of /usr/include, whose glibc headers break a
# Windows build. Done on every run, so installing them later is enough.
link_host_headers() {
  local dir=$1 pair
  mkdir -p "$dir/include" "$dir/share/cmake"
  for pair in include/nlohmann:/usr/include/nlohmann include/CLI:/usr/include/CLI \
    share/cmake/nlohmann_json:/usr/share/cmake/nlohmann_json share/cmake/CLI11:/usr/share/cmake/CLI11; do
    if [ -e "${pair#*:}" ] && [ ! -e "$dir/${pair%%:*}" ]; then
      ln -sfn "${pair#*:}" "$dir/${pair%%:*}"
    fi
  done
}

if [ -d "$prefix" ]; then
  link_host_headers "$prefix"
  echo "$prefix"
  exit 0
fi

logs=$cache/logs/deps-$key
rm -rf "$logs"
mkdir -p "$logs"
# Built in a work folder beside the prefix and renamed into place at the
# end, so an interrupted run leaves nothing that looks finished.
work=$(mktemp -d "$cache/work.XXXXXX")
stage=$work/prefix
finish() {
  local status=$?
  # A library still building beside the one that failed.
  kill $(jobs -p) 2>/dev/null || true
  wait || true
  exec 9>&-  # the next run need not wait for the clean-up
  rm -rf "$work"
  return "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM

# Runs one library's build with its output in its log. The build runs as a
# job of its own so that set -e ends it at its first failing command; its
# log's end is shown when it fails.
step() {
  local name=$1 started=$SECONDS log=$logs/$1.log
  say "building $name ${version[$name]} (log: $log)"
  "build_$name" >"$log" 2>&1 &
  if ! wait $!; then
    say "$name failed; the end of $log:"
    tail -n 40 "$log" >&2
    return 1
  fi
  # The sources and objects are done with; the disk space is not.
  rm -rf "${work:?}/$name"
  say "$name built in $((SECONDS - started)) s"
  echo "$name ${version[$name]} $((SECONDS - started)) s" >>"$logs/times"
}

# Unpacks a source package with Debian's patches applied and enters it.
unpack() {
  local pkg=$1 v=${version[$1]}
  dpkg-source -x "$sources/${pkg}_${v#*:}.dsc" "$work/$pkg"
  cd "$work/$pkg"
}

cmake_configure() {  # then the project's own options
  cmake -S . -B build -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DORVANE_WINDOWS_DEPS="$stage" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" \
    -DCMAKE_INSTALL_LIBDIR:PATH=lib -DCMAKE_INSTALL_INCLUDEDIR:PATH=include "$@"
}

# Only the .pc files of the prefix, also for the builds' own configure.
export PKG_CONFIG_LIBDIR=$stage/lib/pkgconfig PKG_CONFIG_SYSROOT_DIR=
unset PKG_CONFIG_PATH

build_openssl() {
  unpack openssl
  # Only what TLS 1.2/1.3 with ECDHE and AEAD suites, RSA and EC keys and
  # certificates, PEM files and the system's root store need: the other
  # protocols, ciphers and message formats are left out, which halves the
  # build.
  local options=(no-shared no-tests no-module no-legacy no-engine no-comp no-dso
    no-ssl3 no-dtls no-srp no-psk no-ct no-ocsp no-cms no-ts no-cmp
    no-idea no-rc2 no-rc4 no-rc5 no-md4 no-mdc2 no-whirlpool no-seed no-camellia
    no-aria no-bf no-cast no-des no-sm2 no-sm3 no-sm4 no-gost no-ec2m no-siphash
    no-scrypt no-ui-console no-srtp no-sctp no-nextprotoneg)
  # Newer versions can leave out the programs and the manuals; build_libs
  # below already does.
  local disablable
  disablable=$(perl -0ne 'print "$_\n" for /my \@disablables = \((.*?)\);/s ? $1 =~ /"([\w-]+)"/g : ()' Configure)
  grep -qx apps <<<"$disablable" && options+=(no-apps)
  grep -qx docs <<<"$disablable" && options+=(no-docs)
  # no-module keeps every provider inside libcrypto: a static program has
  # nothing to load one from.
  ./Configure mingw64 --cross-compile-prefix="$triple-" CC=gcc-posix \
    --prefix="$stage" --libdir=lib "${options[@]}"
  # The folders libcrypto reads openssl.cnf, engines and providers from are
  # compiled in. Left to --prefix they would be this machine's work folder,
  # which on Windows is a path any user may create; these are OpenSSL's own
  # Windows defaults, writable only by administrators. (Configure takes no
  # drive letters from a Linux host, make does.)
  local dirs=(OPENSSLDIR="C:/Program Files/Common Files/SSL"
    ENGINESDIR="C:/Program Files/OpenSSL/lib/engines-3"
    MODULESDIR="C:/Program Files/OpenSSL/lib/ossl-modules")
  make -j"$jobs" "${dirs[@]}" build_libs
  make "${dirs[@]}" install_dev
}

build_libjpeg-turbo() {
  unpack libjpeg-turbo
  cmake_configure -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON \
    -DREQUIRE_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm
  cmake --build build -j"$jobs"
  cmake --install build
}

build_x264() {
  unpack x264
  # The agent encodes 8-bit 4:2:0 only.
  CC=$cc ./configure --host="$triple" --cross-prefix="$triple-" --prefix="$stage" \
    --enable-static --enable-pic --disable-cli --disable-opencl --bit-depth=8
  make -j"$jobs"
  make install
}

build_ffmpeg() {
  unpack ffmpeg
  # Nothing is looked for on its own (--disable-autodetect), so Windows'
  # threads are asked for by name. The agent only encodes: no decoders.
  ./configure --prefix="$stage" --target-os=mingw32 --arch=x86_64 \
    --enable-cross-compile --cross-prefix="$triple-" --cc="$cc" \
    --pkg-config=pkg-config --pkg-config-flags=--static --x86asmexe=nasm \
    --enable-static --disable-shared --disable-programs --disable-doc --disable-debug \
    --disable-network --disable-autodetect --enable-w32threads \
    --disable-everything --enable-gpl --enable-libx264 --enable-encoder=libx264 \
    --enable-swscale --disable-avformat --disable-avdevice --disable-avfilter \
    --disable-swresample --disable-postproc
  make -j"$jobs"
  make install
}

# Two chains side by side: each build has long stretches on one core
# (configure scripts, above all FFmpeg's; OpenSSL's generated sources;
# archiving), which the other chain fills. FFmpeg needs x264 in the prefix
# first.
(step openssl && step libjpeg-turbo) &
ssl_and_jpeg=$!
step x264
step ffmpeg
wait "$ssl_and_jpeg"

# Programs, manuals and documents of the libraries are not wanted.
rm -rf "$stage/bin"/*.exe "$stage/share/doc" "$stage/share/man" "$stage/share/ffmpeg"
link_host_headers "$stage"
manifest >"$stage/versions.txt"
cp "$logs/times" "$stage/build-times.txt"
# The libraries' own .pc, CMake and config files name the work folder.
grep -rlIF "$stage" "$stage" | while IFS= read -r file; do
  sed -i "s|$stage|$prefix|g" "$file"
done
mv "$stage" "$prefix"
say "done: $prefix"
echo "$prefix"
