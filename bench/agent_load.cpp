// Whole-program figures of a running agent, measured from a viewer's side:
//   agent_load HOST:PORT PASSWORD AGENT_PIDS DISPLAY CODEC STEP...
// AGENT_PIDS is the agent's process id, or several joined by commas whose
// CPU counts together (a Windows agent and its wineserver). CODEC is "jpeg",
// "h264" or "lossless" (asked for at quality 75, 4:4:4, 30 fps, as the viewer's
// "Medium" does). The steps run in order:
//   still          the agent's CPU over 20 s of a still screen
//   whole          a desktop-like picture on the screen, then 20 times: from
//                  asking for full size (after half size) to the whole
//                  1920x1080 picture received: median and p90. The agent
//                  sends at its next frame time, so this includes a wait of
//                  up to one period (33 ms at 30 fps); the moments of asking
//                  are random, so that the wait averages out.
//   scroll         a scrolling screen drawn by this program: pictures/s, bytes/s, CPU
//   watch:S:LABEL[:COMMAND]
//                  S seconds of whatever moves on the screen (COMMAND, run with
//                  sh on the display, started first and ended after): pictures/s,
//                  bytes/s, CPU
//   latency        a change of a still screen, at random moments, to the first
//                  byte of the next picture message: median and p90 of 20
//   monitor:CHOICE the settings from now on carry "monitor": CHOICE (an index
//                  or "all"), for an agent with several monitors
//   switch:A:B     20 times from choosing monitor A (after B) to the last byte
//                  of its first picture (a JPEG frame or an H.264 key frame):
//                  median and p90; the choice stays on A
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "orvane/client.h"
#include "orvane/json_text.h"
#include "orvane/monitors.h"
#include "orvane/protocol.h"
#include "orvane/tlsutil.h"
#include "desktop_picture.h"
#include "screen_changes.h"
#include "percentiles.h"
#include "proc_stats.h"
#include "workload.h"

using namespace orvane;
using Clock = std::chrono::steady_clock;
using ::bench::cpu_seconds;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The "monitor" member of every settings message; null: none.
json monitor_choice;

json settings_at(double scale, const std::string& codec) {
    json s = ev_settings(75, scale, 30, true, codec);
    if (!monitor_choice.is_null()) s["monitor"] = monitor_choice;
    return s;
}

json choice_of(const std::string& text) { return text == "all" ? json("all") : json(std::stoi(text)); }

struct Counters {
    std::atomic<long> pictures{0}, bytes{0};
    std::atomic<bool> shown_new{false};          // a monitor-shown message came; its first picture is next
    std::atomic<long> switched{0};               // first pictures after one
    std::atomic<long long> last_switched_ns{0};  // when the last of them was complete
    std::atomic<long long> last_header_ns{0};  // steady clock of the last picture header
    std::atomic<long> whole_pictures{0};       // whole pictures received to their last byte
    std::atomic<long long> last_whole_ns{0};   // steady clock when the last one was complete
};

// Reads every message, acknowledging pictures, until the connection ends.
void reader(Stream& conn, Counters& c) {
    try {
        for (;;) {
            std::uint8_t header[5];
            _recv_exact_into(conn, header, 5);
            const bool picture = header[0] == MSG_FRAME || header[0] == MSG_RECT || header[0] == MSG_VIDEO ||
                                 header[0] == MSG_LOSSLESS;
            if (picture) c.last_header_ns = Clock::now().time_since_epoch().count();
            const std::uint32_t len = (header[1] << 24) | (header[2] << 16) | (header[3] << 8) | header[4];
            Bytes payload = _recv_exact(conn, len);
            if (header[0] == MSG_FRAME) {
                c.last_whole_ns = Clock::now().time_since_epoch().count();
                ++c.whole_pictures;
            }
            if (header[0] == MSG_MONITOR_SHOWN) c.shown_new = true;
            if ((header[0] == MSG_FRAME || header[0] == MSG_VIDEO) && c.shown_new.exchange(false)) {
                c.last_switched_ns = Clock::now().time_since_epoch().count();
                ++c.switched;
            }
            if (picture) {
                ++c.pictures;
                c.bytes += static_cast<long>(len + 5);
                send_json(conn, MSG_INPUT, ev_simple(InputKind::ack));
            }
        }
    } catch (const std::exception&) {
    }
}

}  // namespace

// Puts the benchmarks' desktop-like picture on the root window.
void paint_desktop(Display* dpy) {
    platform::BgraPicture picture = orvane::bench::desktop_picture();
    const int screen = DefaultScreen(dpy);
    XImage* image = XCreateImage(dpy, DefaultVisual(dpy, screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(picture.pixels.data()), picture.width, picture.height, 32,
                                 static_cast<int>(picture.row_stride()));
    XPutImage(dpy, RootWindow(dpy, screen), DefaultGC(dpy, screen), image, 0, 0, 0, 0, picture.width, picture.height);
    image->data = nullptr;  // the vector owns the pixels
    XDestroyImage(image);
    XClearWindow(dpy, RootWindow(dpy, screen));
    XSync(dpy, False);
}

// Waits for the next whole picture after `seen` of them; its completion time.
std::optional<Clock::time_point> next_whole_picture(Counters& c, long seen) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (c.whole_pictures <= seen) {
        if (Clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return Clock::time_point(Clock::duration(c.last_whole_ns.load()));
}

// From asking for full size (the screen shown at half size before) to the
// whole picture received, 20 times.
void whole_picture_time(Stream& conn, Counters& c, const std::string& codec) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pause_ms(500, 600);
    std::vector<double> ms;
    for (int i = 0; i < 20; ++i) {
        send_json(conn, MSG_INPUT, settings_at(0.5, codec));
        if (!next_whole_picture(c, c.whole_pictures)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));  // its refinement passes too
        const long seen = c.whole_pictures;
        const auto asked = Clock::now();
        send_json(conn, MSG_INPUT, settings_at(1.0, codec));
        const auto received = next_whole_picture(c, seen);
        if (!received) break;
        ms.push_back(std::chrono::duration<double, std::milli>(*received - asked).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
    }
    if (ms.empty()) {
        std::printf("%s whole 1920x1080 picture: none arrived\n", codec.c_str());
        return;
    }
    const ::bench::Percentiles p = ::bench::percentiles_of(ms);
    std::printf("%s whole 1920x1080 picture, asked to received: median %.0f ms, p90 %.0f ms (%zu)\n",
                codec.c_str(), p.median, p.p90, ms.size());
}

// From choosing monitor `to` (monitor `from` shown before) to the last byte
// of its first picture, 20 times.
void switch_time(Stream& conn, Counters& c, const std::string& codec, const std::string& to, const std::string& from) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pause_ms(400, 600);
    std::vector<double> ms;
    auto choose = [&](const std::string& which) -> std::optional<double> {
        const long seen = c.switched;
        monitor_choice = choice_of(which);
        const auto asked = Clock::now();
        send_json(conn, MSG_INPUT, settings_at(1.0, codec));
        const auto until = asked + std::chrono::seconds(10);
        while (c.switched <= seen)
            if (Clock::now() > until) return std::nullopt;
            else std::this_thread::sleep_for(std::chrono::microseconds(200));
        return std::chrono::duration<double, std::milli>(Clock::time_point(Clock::duration(c.last_switched_ns.load())) - asked).count();
    };
    for (int i = 0; i < 20; ++i) {
        if (monitor_choice != choice_of(from) && !choose(from)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
        const auto took = choose(to);
        if (!took) break;
        ms.push_back(*took);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
    }
    if (ms.empty()) {
        std::printf("%s switch to monitor %s: no picture arrived\n", codec.c_str(), to.c_str());
        return;
    }
    const ::bench::Percentiles p = ::bench::percentiles_of(ms);
    std::printf("%s switch to monitor %s, chosen to its first picture received: median %.0f ms, p90 %.0f ms (%zu)\n",
                codec.c_str(), to.c_str(), p.median, p.p90, ms.size());
}

// Pictures/s, bytes/s and the agent's CPU while `during` runs for `seconds`.
template <typename During>
void measure(const char* label, Counters& c, const std::vector<int>& pid, double seconds, During during) {
    const long pictures0 = c.pictures, bytes0 = c.bytes;
    const double cpu0 = cpu_seconds(pid);
    const auto t0 = Clock::now();
    while (seconds_since(t0) < seconds) during();
    const double span = seconds_since(t0);
    std::printf("%s: %.1f pictures/s, %.0f KB/s, agent CPU %.1f %% of one core\n", label,
                (c.pictures - pictures0) / span, (c.bytes - bytes0) / span / 1024, 100 * (cpu_seconds(pid) - cpu0) / span);
}

int main(int argc, char** argv) {
    if (argc < 7) {
        std::cerr << "usage: agent_load HOST:PORT PASSWORD AGENT_PIDS DISPLAY CODEC STEP...\n";
        return 2;
    }
    const std::string target = argv[1];
    const auto colon = target.rfind(':');
    const std::vector<int> pid = ::bench::parse_pids(argv[3]);
    Display* dpy = XOpenDisplay(argv[4]);
    if (!dpy) return 1;
    const std::string codec = argv[5];

    // Each run's agent has a new identity: trusted on first use, then forgotten.
    const PinStore pins(std::filesystem::temp_directory_path() / "orvane-agent-load-pins.json");
    std::filesystem::remove(pins.file());
    ClientConnection client = orvane::connect(pins, target.substr(0, colon), Credentials{argv[2], std::nullopt},
                                              static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1))));
    const auto& conn = client.conn;
    send_json(*conn, MSG_INPUT, settings_at(1.0, codec));

    Counters counters;
    std::thread(reader, std::ref(*conn), std::ref(counters)).detach();
    std::this_thread::sleep_for(std::chrono::seconds(3));  // first picture and refinement

    for (int i = 6; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "still") {
            // The pictures of an earlier step (a video stream's settling
            // frames, a refinement) are not the still screen's.
            const auto quiet_since = Clock::now();
            while (seconds_since(quiet_since) < 15 &&
                   Clock::now() - Clock::time_point(Clock::duration(counters.last_header_ns.load())) <
                       std::chrono::seconds(2))
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const long pictures0 = counters.pictures;
            const double cpu0 = cpu_seconds(pid);
            const auto t0 = Clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(20));
            std::printf("%s still screen: agent CPU %.2f %% of one core over %.0f s, %ld pictures\n", codec.c_str(),
                        100 * (cpu_seconds(pid) - cpu0) / seconds_since(t0), seconds_since(t0),
                        counters.pictures.load() - pictures0);
        } else if (step == "scroll") {
            int n = 0;
            measure((codec + " scrolling").c_str(), counters, pid, 10, [&] {
                ::bench::scroll_step(dpy, n++);
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
            });
        } else if (step.rfind("watch:", 0) == 0) {
            // watch:SECONDS:LABEL[:COMMAND], the command started on the display first.
            const auto colon2 = step.find(':', 6), colon3 = step.find(':', colon2 + 1);
            const double seconds = std::stod(step.substr(6, colon2 - 6));
            const std::string label = codec + " " + step.substr(colon2 + 1, colon3 - colon2 - 1);
            const pid_t workload =
                colon3 == std::string::npos ? 0 : ::bench::start_workload(argv[4], step.substr(colon3 + 1));
            if (workload) std::this_thread::sleep_for(std::chrono::seconds(2));
            measure(label.c_str(), counters, pid, seconds,
                    [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
            if (workload) {
                ::bench::stop_workload(workload);
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        } else if (step == "whole") {
            paint_desktop(dpy);
            whole_picture_time(*conn, counters, codec);
        } else if (step.rfind("monitor:", 0) == 0) {
            monitor_choice = choice_of(step.substr(8));
            send_json(*conn, MSG_INPUT, settings_at(1.0, codec));
            std::this_thread::sleep_for(std::chrono::seconds(2));  // the new area's first pictures
        } else if (step.rfind("switch:", 0) == 0) {
            const auto colon2 = step.find(':', 7);
            switch_time(*conn, counters, codec, step.substr(7, colon2 - 7), step.substr(colon2 + 1));
        } else if (step == "latency") {
            ::bench::change_latency(dpy, counters.last_header_ns, 20, codec);
        } else {
            std::cerr << "agent_load: unknown step " << step << "\n";
            return 2;
        }
    }
    XCloseDisplay(dpy);
    return 0;
}
