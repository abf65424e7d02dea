// Whole-program figures of a running agent, measured from a viewer's side:
//   agent_load HOST_PORT PASSWORD AGENT_PID DISPLAY
// 1. still screen: the agent's CPU over 20 s;
// 2. a continuously scrolling screen: pictures/s, bytes/s and CPU over 10 s;
// 3. latency from a change of a still screen to the first byte of the next
//    picture message, over 20 changes (median, p90).
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "orvane/common.h"
#include "orvane/client.h"
#include "orvane/protocol.h"
#include "orvane/tlsutil.h"

using namespace orvane;
using Clock = std::chrono::steady_clock;

namespace {

double cpu_seconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Counters {
    std::atomic<long> pictures{0}, bytes{0};
    std::atomic<long long> last_header_ns{0};  // steady clock of the last picture header
};

// Reads every message, acknowledging pictures, until the connection ends.
void reader(Stream& conn, Counters& c) {
    try {
        for (;;) {
            std::uint8_t header[5];
            _recv_exact_into(conn, header, 5);
            c.last_header_ns = Clock::now().time_since_epoch().count();
            const std::uint32_t len = (header[1] << 24) | (header[2] << 16) | (header[3] << 8) | header[4];
            Bytes payload = _recv_exact(conn, len);
            if (header[0] == MSG_FRAME || header[0] == MSG_RECT || header[0] == MSG_VIDEO) {
                ++c.pictures;
                c.bytes += static_cast<long>(len + 5);
                send_json(conn, MSG_INPUT, ev_simple(InputKind::ack));
            }
        }
    } catch (const std::exception&) {
    }
}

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: agent_load HOST:PORT PASSWORD AGENT_PID DISPLAY\n";
        return 2;
    }
    const std::string target = argv[1];
    const auto colon = target.rfind(':');
    const int pid = std::atoi(argv[3]);
    Display* dpy = XOpenDisplay(argv[4]);
    if (!dpy) return 1;

    // Each run's agent has a new identity: trusted on first use, then forgotten.
    const PinStore pins(std::filesystem::temp_directory_path() / "orvane-agent-load-pins.json");
    std::filesystem::remove(pins.file());
    ClientConnection client = orvane::connect(pins, target.substr(0, colon), Credentials{argv[2], std::nullopt},
                                              static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1))));
    const auto& conn = client.conn;
    send_json(*conn, MSG_INPUT, ev_settings(75, 1.0, 20, false, "jpeg"));

    Counters counters;
    std::thread(reader, std::ref(*conn), std::ref(counters)).detach();
    std::this_thread::sleep_for(std::chrono::seconds(3));  // first picture and refinement

    // 1. Still screen.
    double cpu0 = cpu_seconds(pid);
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(20));
    std::printf("still screen: agent CPU %.2f %% of one core over %.0f s, %ld pictures\n",
                100 * (cpu_seconds(pid) - cpu0) / seconds_since(t0), seconds_since(t0), counters.pictures.load() - 0);

    // 2. Scrolling.
    const long pictures0 = counters.pictures, bytes0 = counters.bytes;
    cpu0 = cpu_seconds(pid);
    t0 = Clock::now();
    for (int step = 0; seconds_since(t0) < 10; ++step) {
        scroll_step(dpy, step);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    const double span = seconds_since(t0);
    std::printf("scrolling: %.1f pictures/s, %.0f KB/s, agent CPU %.1f %% of one core\n",
                (counters.pictures - pictures0) / span, (counters.bytes - bytes0) / span / 1024,
                100 * (cpu_seconds(pid) - cpu0) / span);

    // 3. Change-to-first-byte latency on a settled screen.
    std::vector<double> latencies;
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const long long before = counters.last_header_ns;
        const auto changed = Clock::now();
        fill(dpy, (i % 2) ? 0x2060C0 : 0xC06020, 1300, 100, 300, 200);
        while (counters.last_header_ns == before && seconds_since(changed) < 5)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto first = Clock::time_point(Clock::duration(counters.last_header_ns.load()));
        latencies.push_back(std::chrono::duration<double, std::milli>(first - changed).count());
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("change to first picture byte: median %.1f ms, p90 %.1f ms (20 changes)\n",
                latencies[latencies.size() / 2], latencies[latencies.size() * 9 / 10]);
    XCloseDisplay(dpy);
    return 0;
}
