// Change-to-glass latency: paints the agent's desktop a new colour and
// measures when one pixel of the viewer's window shows it, by polling that
// pixel of the viewer's X display.
//
//   glass_latency AGENT_DISPLAY VIEWER_DISPLAY X Y [CHANGES]
//
// Prints one line per change and then the median and 90th percentile.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "percentiles.h"

namespace {

using Clock = std::chrono::steady_clock;

unsigned long pixel_at(Display* dpy, int x, int y) {
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
    const unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return p;
}

bool close_to(unsigned long a, unsigned long b) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 24) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: glass_latency AGENT_DISPLAY VIEWER_DISPLAY X Y [CHANGES]\n");
        return 2;
    }
    Display* agent = XOpenDisplay(argv[1]);
    Display* viewer = XOpenDisplay(argv[2]);
    if (!agent || !viewer) return 1;
    const int x = std::atoi(argv[3]), y = std::atoi(argv[4]);
    const int changes = argc > 5 ? std::atoi(argv[5]) : 30;
    const unsigned long colours[] = {0xC02020, 0x20C020, 0x2020C0, 0xC0C020};
    std::mt19937 random(7);
    std::vector<double> ms;
    for (int i = 0; i < changes; ++i) {
        const unsigned long colour = colours[i % 4];
        const Window root = DefaultRootWindow(agent);
        XSetWindowBackground(agent, root, colour);
        XClearWindow(agent, root);
        XSync(agent, False);
        const auto start = Clock::now();
        bool seen = false;
        while (Clock::now() - start < std::chrono::seconds(2)) {
            if (close_to(pixel_at(viewer, x, y), colour)) {
                seen = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::printf("change %2d: %s %.1f ms\n", i + 1, seen ? "shown after" : "NOT shown within", elapsed);
        if (seen) ms.push_back(elapsed);
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 300));
    }
    if (ms.empty()) return 1;
    const bench::Percentiles p = bench::percentiles_of(ms);
    std::printf("change-to-glass over %zu changes: median %.1f ms, p90 %.1f ms, min %.1f ms, max %.1f ms\n", ms.size(),
                p.median, p.p90, p.min, p.max);
    return 0;
}
