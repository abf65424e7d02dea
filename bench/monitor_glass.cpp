// Monitor-switch-to-glass latency: presses the viewer's shortcuts for the
// next and the previous monitor (Ctrl+Alt+Page Down / Page Up) in turn and
// measures when one pixel of the viewer's window shows the other monitor,
// by polling that pixel of the viewer's X display. The agent's monitors
// must differ in colour at that point of the picture.
//
//   monitor_glass VIEWER_DISPLAY X Y [SWITCHES]
//
// Prints the median and 90th percentile of each direction together.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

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

bool far_from(unsigned long a, unsigned long b) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 60) return true;
    return false;
}

void chord(Display* dpy, KeySym last) {
    const KeyCode keys[] = {XKeysymToKeycode(dpy, XK_Control_L), XKeysymToKeycode(dpy, XK_Alt_L),
                            XKeysymToKeycode(dpy, last)};
    for (KeyCode k : keys) XTestFakeKeyEvent(dpy, k, True, CurrentTime);
    for (int i = 2; i >= 0; --i) XTestFakeKeyEvent(dpy, keys[i], False, CurrentTime);
    XFlush(dpy);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: monitor_glass VIEWER_DISPLAY X Y [SWITCHES]\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(argv[1]);
    if (!dpy) return 1;
    const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
    const int switches = argc > 4 ? std::atoi(argv[4]) : 20;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pause_ms(400, 700);
    std::vector<double> ms;
    for (int i = 0; i < switches; ++i) {
        const unsigned long before = pixel_at(dpy, x, y);
        const auto t0 = Clock::now();
        chord(dpy, i % 2 == 0 ? XK_Next : XK_Prior);
        bool seen = false;
        while (Clock::now() - t0 < std::chrono::seconds(5)) {
            if (far_from(pixel_at(dpy, x, y), before)) {
                seen = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        if (!seen) {
            std::printf("switch %d: the picture did not change within 5 s\n", i + 1);
            continue;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));  // its refinement too
    }
    XCloseDisplay(dpy);
    if (ms.empty()) return 1;
    const ::bench::Percentiles p = ::bench::percentiles_of(ms);
    std::printf("monitor switch (shortcut pressed -> other monitor's colour in the viewer's window): "
                "median %.0f ms, p90 %.0f ms (%zu)\n", p.median, p.p90, ms.size());
    return 0;
}
