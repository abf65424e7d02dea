// How the C library's allocator gives memory back. glibc by default raises
// its mmap threshold to the size of the largest mapped block freed so far
// (up to 32 MiB) and its trim threshold to twice that: after the first
// session's pictures are freed, every later picture comes from a thread's
// arena, and each of up to eight arenas per core keeps a free top of up to
// twice a picture that neither free() nor malloc_trim() gives back (the
// latter trims only the main arena's top). An agent that served a burst of
// sessions then held hundreds of megabytes while idle.
#pragma once

namespace orvane::agent {

// Fixes both thresholds: blocks from MMAP_THRESHOLD_BYTES up (screen
// pictures, encoder frames) are mapped each for itself and unmapped when
// freed; arenas give back a free top beyond TRIM_THRESHOLD_BYTES. Called
// once at process start, before any thread; a no-op without glibc.
void set_malloc_thresholds();

inline constexpr int MMAP_THRESHOLD_BYTES = 1 << 20;
inline constexpr int TRIM_THRESHOLD_BYTES = 128 << 10;  // glibc's own default

}  // namespace orvane::agent
