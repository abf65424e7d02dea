# Cross-compiles for 64-bit Windows with Debian's mingw-w64, against the
# static libraries that scripts/build-windows-deps.sh builds:
#   prefix=$(scripts/build-windows-deps.sh | tail -1)
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DORVANE_WINDOWS_DEPS="$prefix" ...
# (or ORVANE_WINDOWS_DEPS in the environment).
#
# Every library in the prefix is static, and static linking needs their
# dependencies on Windows' own libraries, so pkg-config is asked with
# --static and OpenSSL is looked for as static libraries. The .pc files
# list what each library needs: libcrypto ws2_32 gdi32 crypt32; libavcodec
# x264 ole32 user32; libavutil user32 bcrypt atomic. Link with -static
# (mingw's libatomic would otherwise be its DLL); the runtime's own linking
# is the project's choice.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix flavour: std::thread and std::mutex need its winpthreads.
set(CMAKE_C_COMPILER ${ORVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVANE_MINGW_TRIPLE}-windres)

if(NOT ORVANE_WINDOWS_DEPS AND DEFINED ENV{ORVANE_WINDOWS_DEPS})
  set(ORVANE_WINDOWS_DEPS "$ENV{ORVANE_WINDOWS_DEPS}")
endif()
if(NOT ORVANE_WINDOWS_DEPS)
  message(FATAL_ERROR "Set ORVANE_WINDOWS_DEPS to the prefix that "
    "scripts/build-windows-deps.sh prints (its last line).")
endif()
set(ORVANE_WINDOWS_DEPS "${ORVANE_WINDOWS_DEPS}" CACHE PATH
  "Prefix of the cross-built Windows libraries (scripts/build-windows-deps.sh)")
# try_compile projects read this file again without our cache; they run in
# this process and so see its environment.
set(ENV{ORVANE_WINDOWS_DEPS} "${ORVANE_WINDOWS_DEPS}")

# Programs from the host; libraries, headers and packages only from the
# prefix and from mingw-w64's own tree. Never from /usr: /usr/include holds
# glibc's headers, which break every Windows compile that sees them. The
# host's header-only nlohmann/json and CLI11 are linked into the prefix by
# build-windows-deps.sh, so their CMake packages are found there and point
# the compiler at <prefix>/include only.
set(CMAKE_FIND_ROOT_PATH "${ORVANE_WINDOWS_DEPS}" /usr/${ORVANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The prefix's .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${ORVANE_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
unset(ENV{PKG_CONFIG_PATH})
set(PKG_CONFIG_ARGN --static CACHE STRING "Arguments to supply to pkg-config")

# FindOpenSSL: static libcrypto and libssl, with ws2_32 and crypt32 added to
# OpenSSL::Crypto.
set(OPENSSL_ROOT_DIR "${ORVANE_WINDOWS_DEPS}")
set(OPENSSL_USE_STATIC_LIBS TRUE)
