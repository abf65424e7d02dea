#include "screen_changes.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "percentiles.h"

namespace bench {

void fill(Display* dpy, unsigned long colour, int x, int y, int w, int h) {
    const Window root = DefaultRootWindow(dpy);
    GC gc = XCreateGC(dpy, root, 0, nullptr);
    XSetForeground(dpy, gc, colour);
    XFillRectangle(dpy, root, gc, x, y, w, h);
    XFreeGC(dpy, gc);
    XSync(dpy, False);
}

// Scrolls the upper 1000 rows by one 16-pixel line and writes a new line of
// "text" at the bottom, as a terminal printing continuously does.
void scroll_step(Display* dpy, int step) {
    const Window root = DefaultRootWindow(dpy);
    GC gc = XCreateGC(dpy, root, 0, nullptr);
    XCopyArea(dpy, root, root, gc, 0, 16, 1200, 984, 0, 0);
    XSetForeground(dpy, gc, 0x101010);
    XFillRectangle(dpy, root, gc, 0, 984, 1200, 16);
    XSetForeground(dpy, gc, 0xE0E0E0);
    for (int i = 0; i < 100; ++i)
        if ((i * 7 + step * 13) % 5 != 0) XFillRectangle(dpy, root, gc, 4 + i * 11, 987, 8, 10);
    XFreeGC(dpy, gc);
    XSync(dpy, False);
}

void change_latency(Display* dpy, const std::atomic<long long>& arrival_ns, int count, const std::string& label) {
    using Clock = std::chrono::steady_clock;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> calm_ms(1000, 2000);
    std::vector<double> latencies;
    int missed = 0;
    for (int k = 0; k < count; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(calm_ms(random)));
        const auto changed = Clock::now();
        fill(dpy, (k % 2) ? 0x2060C0 : 0xC06020, 1300, 100, 300, 200);
        // Only a picture that began after the change can show it.
        const auto after_change = [&] { return Clock::time_point(Clock::duration(arrival_ns.load())) > changed; };
        while (!after_change() && Clock::now() - changed < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (!after_change()) {
            ++missed;  // no picture within 5 s
            continue;
        }
        const auto first = Clock::time_point(Clock::duration(arrival_ns.load()));
        latencies.push_back(std::chrono::duration<double, std::milli>(first - changed).count());
    }
    if (std::getenv("ORVANE_BENCH_ALL")) for (double l : latencies) std::printf(" %.1f", l);
    if (latencies.empty()) {
        std::printf("%s change to first picture byte: no picture for any of %d changes\n", label.c_str(), count);
        return;
    }
    const bench::Percentiles p = bench::percentiles_of(latencies);
    std::printf("%s change to first picture byte: median %.1f ms, p90 %.1f ms (%zu changes, %d missed)\n",
                label.c_str(), p.median, p.p90, latencies.size(), missed);
}

}  // namespace bench
