// Drawing on an X display's root window, the way the benchmarks change the
// screen that an agent or another server is watching.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <string>

namespace bench {

// Fills a rectangle with one colour and waits until the server has drawn it.
void fill(Display* dpy, unsigned long colour, int x, int y, int w, int h);

// Scrolls the upper 1000 rows by one 16-pixel line and writes a new line of
// "text" at the bottom, as a terminal printing continuously does.
void scroll_step(Display* dpy, int step);


// `count` changes of a still screen at random moments (1 to 2 s of calm
// before each, so not phase-locked to any polling), each timed from the
// drawing to the next time stamp `arrival_ns` receives (steady clock).
// Prints "{label} change to first picture byte: median ..., p90 ...".
void change_latency(Display* dpy, const std::atomic<long long>& arrival_ns, int count, const std::string& label);

}  // namespace bench
