# How fast the project builds: compiles through ccache when it is installed,
# compiles each target's files in batches, links with mold (else lld) where
# the toolchain can, and keeps only line tables as debug information unless
# asked for more. Included before any target is made.

option(ORVANE_CCACHE "Compile through ccache when it is installed" ON)
option(ORVANE_UNITY "Compile each target's files in batches (unity build)" ON)
# "lines" is what backtraces and sanitizer reports read; "full" for a
# debugger; "none" for the smallest and fastest build.
set(ORVANE_DEBUG_INFO "lines" CACHE STRING "Debug information: full, lines or none")
set_property(CACHE ORVANE_DEBUG_INFO PROPERTY STRINGS full lines none)

if(ORVANE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(ORVANE_CCACHE_PROGRAM ccache)
  if(ORVANE_CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${ORVANE_CCACHE_PROGRAM})
  endif()
endif()

# The linker: mold for ELF, lld otherwise (mold writes no Windows programs).
include(CheckLinkerFlag)
if(NOT WIN32)
  check_linker_flag(CXX -fuse-ld=mold ORVANE_LINKS_WITH_MOLD)
endif()
if(ORVANE_LINKS_WITH_MOLD)
  add_link_options(-fuse-ld=mold)
else()
  check_linker_flag(CXX -fuse-ld=lld ORVANE_LINKS_WITH_LLD)
  if(ORVANE_LINKS_WITH_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# A batch of files compiles as one: the headers are read, and the templates
# that every file uses (JSON, GoogleTest, Asio) instantiated, once a batch
# instead of once a file, which takes about 40 % off the build. The price:
# names private to a file must not clash within its target.
if(ORVANE_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
endif()

# After the build type's own flags, so these win over its -g.
if(ORVANE_DEBUG_INFO STREQUAL "lines")
  add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
elseif(ORVANE_DEBUG_INFO STREQUAL "none")
  add_compile_options(-g0)
elseif(NOT ORVANE_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "ORVANE_DEBUG_INFO must be full, lines or none")
endif()
