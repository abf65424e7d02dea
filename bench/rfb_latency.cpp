// The same change-to-first-byte latency as agent_load's, measured against
// a VNC server on the same display, for a side-by-side figure:
//   rfb_latency HOST PORT DISPLAY
// Speaks just enough RFB 3.8 (security type None, Tight/ZRLE/Raw) to keep
// one incremental update request outstanding; updates are timed by their
// first byte and otherwise not decoded.
#include <X11/Xlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "orvane/framing.h"
#include "orvane/net.h"
#include "screen_changes.h"

using namespace orvane;

namespace {

void send_bytes(Socket& s, std::initializer_list<std::uint8_t> bytes) {
    const std::vector<std::uint8_t> b(bytes);
    s.send_all(b.data(), b.size());
}

void request_update(Socket& s, bool incremental, int w, int h) {
    send_bytes(s, {3, static_cast<std::uint8_t>(incremental), 0, 0, 0, 0, static_cast<std::uint8_t>(w >> 8),
                   static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h)});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: rfb_latency HOST PORT DISPLAY\n";
        return 2;
    }
    Display* dpy = XOpenDisplay(argv[3]);
    if (!dpy) return 1;
    Socket s = Socket::connect_tcp(argv[1], static_cast<std::uint16_t>(std::atoi(argv[2])), 10);
    s.set_recv_timeout(10);

    const Bytes version = _recv_exact(s, 12);
    s.send_all(reinterpret_cast<const std::uint8_t*>("RFB 003.008\n"), 12);
    const Bytes count = _recv_exact(s, 1);
    const Bytes types = _recv_exact(s, count[0]);
    bool none = false;
    for (auto t : types) none = none || t == 1;
    if (!none) {
        std::cerr << "rfb_latency: the server does not offer security type None\n";
        return 1;
    }
    send_bytes(s, {1});
    if (_recv_exact(s, 4) != Bytes{0, 0, 0, 0}) return 1;
    send_bytes(s, {1});  // shared
    const Bytes init = _recv_exact(s, 24);
    const int w = (init[0] << 8) | init[1], h = (init[2] << 8) | init[3];
    const std::uint32_t name_len = (init[20] << 24) | (init[21] << 16) | (init[22] << 8) | init[23];
    _recv_exact(s, name_len);
    send_bytes(s, {2, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0, 16, 0, 0, 0, 0});  // Tight, ZRLE, Raw
    request_update(s, false, w, h);

    // Arrival times of the first byte of each update; the next request goes
    // out once an update has been read to its end (the line falls quiet).
    std::atomic<long long> arrival_ns{0};
    std::thread([&] {
        std::array<std::uint8_t, 65536> buf;
        bool in_update = false;
        for (;;) {
            s.set_recv_timeout(in_update ? 0.15 : 30);
            try {
                if (s.recv_some(buf.data(), buf.size()) == 0) return;
                if (!in_update) arrival_ns = std::chrono::steady_clock::now().time_since_epoch().count();
                in_update = true;
            } catch (const TimeoutError&) {
                if (!in_update) continue;
                in_update = false;
                request_update(s, true, w, h);
            } catch (const std::exception&) {
                return;
            }
        }
    }).detach();
    std::this_thread::sleep_for(std::chrono::seconds(3));

    bench::change_latency(dpy, arrival_ns, 20, "VNC server");
    XCloseDisplay(dpy);
    return 0;
}
