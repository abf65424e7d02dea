// The agent on a headless GNOME desktop (mutter, PipeWire) side by side
// with the agent on Xvfb, both 1920x1080, each with a logged-in viewer
// client that acknowledges every picture:
//   1. the agent's CPU over 10 s on a still screen;
//   2. change to first picture byte, median and p90 of 20 changes;
//   3. pictures per second over 5 s of a picture changing every 16 ms;
//   4. the capture's copy per frame (PipeWire SHM buffer, or MIT-SHM on X),
//      timed in this process on the same desktops.
//   wayland_bench     (bench/run_wayland.sh runs it)
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent_process.h"
#include "e2e_util.h"
#include "mutter_stack.h"
#include "orvane/platform/desktop_backends.h"
#include "orvane/platform/platform.h"
#include "orvane/protocol.h"
#include "percentiles.h"
#include "test_support.h"
#include "test_viewer.h"
#include "xvfb.h"
// Last: Xlib's macros (None, Bool) would break the test headers.
#include <X11/Xlib.h>

#include "screen_changes.h"

namespace {

using namespace orvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What one desktop offers the measurements: a change to make, and a
// moving picture to start and stop.
struct Desktop {
    std::string name;
    std::function<void(int)> change;
    std::function<void(bool)> animate;
};

double cpu_seconds(long pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return 0;
    char buffer[2048] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, f);
    std::fclose(f);
    std::string stat(buffer, n);
    std::size_t at = stat.rfind(')');
    long utime = 0, stime = 0;
    std::sscanf(stat.c_str() + at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime);
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool is_picture(const Message& m) { return m.type == MSG_FRAME || m.type == MSG_RECT; }

// Reads (and acknowledges) everything for `seconds`; counts pictures.
int pump(test::Viewer& v, double seconds) {
    int pictures = 0;
    v.wait_for([&](const Message& m) {
        pictures += is_picture(m);
        return false;
    }, seconds);
    return pictures;
}

void measure(const Desktop& desk, test::AgentProcess& agent, test::Viewer& v) {
    v.send(ev_settings(75, 1.0, 30, true, "jpeg"));
    pump(v, 3);  // the first picture and its refinement
    const double before = cpu_seconds(agent.pid());
    pump(v, 10);
    const double still = cpu_seconds(agent.pid()) - before;
    std::printf("%s: agent CPU on a still screen over 10 s: %.2f %% of one core\n", desk.name.c_str(), still / 10 * 100);

    std::mt19937 random(7);
    std::uniform_int_distribution<int> calm_ms(500, 1000);
    std::vector<double> latencies;
    for (int k = 0; k < 20; ++k) {
        pump(v, calm_ms(random) / 1000.0);
        const auto changed = Clock::now();
        desk.change(k);
        if (v.wait_for(is_picture, 5))
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - changed).count());
    }
    if (!latencies.empty()) {
        const auto p = bench::percentiles_of(latencies);
        std::printf("%s: change to first picture byte: median %.1f ms, p90 %.1f ms (%zu of 20 arrived)\n",
                    desk.name.c_str(), p.median, p.p90, latencies.size());
    }

    desk.animate(true);
    pump(v, 1);
    const double moving_before = cpu_seconds(agent.pid());
    const int pictures = pump(v, 5);
    const double moving = cpu_seconds(agent.pid()) - moving_before;
    desk.animate(false);
    std::printf("%s: 1080p moving picture: %.1f pictures/s, agent CPU %.0f %% of one core\n", desk.name.c_str(),
                pictures / 5.0, moving / 5 * 100);
    pump(v, 1);
}

// The capturer's own cost per fresh picture, in this process.
void copy_cost(const std::string& name, const platform::SessionEnvironment& env, const std::function<void(bool)>& animate) {
    platform::install_for(env);
    auto capturer = platform::current().make_capturer();
    platform::BgraPicture picture;
    animate(true);
    std::vector<double> costs;
    const auto end = Clock::now() + 3s;
    while (Clock::now() < end) {
        capturer->wait_for_change(0.1);
        const auto started = Clock::now();
        if (capturer->capture(picture) == platform::CaptureResult::changed)
            costs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    animate(false);
    capturer.reset();
    platform::install(platform::Platform{});
    if (costs.empty()) return;
    const auto p = bench::percentiles_of(costs);
    std::printf("%s: capture copy per frame: median %.2f ms, p90 %.2f ms over %zu frames\n", name.c_str(), p.median,
                p.p90, costs.size());
}

void wayland_side(const test::TempDir& dir) {
    test::MutterStack stack(1920, 1080);
    test::TestClient window(stack, ORVANE_WAYLAND_TEST_CLIENT);
    test::AgentProcess agent(dir / "wayland-agent", "");
    const auto env = stack.environment();
    agent.set_session_environment({{"XDG_SESSION_TYPE", "wayland"},
                                   {"WAYLAND_DISPLAY", env.wayland_display},
                                   {"XDG_RUNTIME_DIR", env.runtime_dir},
                                   {"DBUS_SESSION_BUS_ADDRESS", env.bus_address}});
    test::write_file(dir / "wayland-agent" / "agent_password.txt", "bench-password");
    agent.start();
    test::Viewer v = test::login_password(agent, "bench-password");
    const Desktop desk{"wayland (mutter, SHM buffers)",
                       [&](int k) { window.send("pattern " + std::to_string(1 + k % 7)); },
                       [&](bool on) { window.send(on ? "animate 16" : "animate 0"); }};
    measure(desk, agent, v);
    v.conn.reset();
    agent.kill();
    copy_cost("wayland (mutter, SHM buffers)", env, desk.animate);
}

void x11_side(const test::TempDir& dir) {
    test::Xvfb xvfb({}, 20s, test::desk_user());
    Display* dpy = XOpenDisplay(xvfb.name().c_str());
    if (!dpy) return;
    std::atomic<bool> moving{false}, stop{false};
    std::jthread painter([&] {
        Display* own = XOpenDisplay(xvfb.name().c_str());
        for (int k = 0; !stop; ++k) {
            if (moving) bench::fill(own, (k % 2) ? 0x2060C0 : 0xC06020, 0, 0, 1920, 1080);
            std::this_thread::sleep_for(16ms);
        }
        XCloseDisplay(own);
    });
    test::AgentProcess agent(dir / "x11-agent", xvfb.name());
    test::write_file(dir / "x11-agent" / "agent_password.txt", "bench-password");
    agent.start();
    test::Viewer v = test::login_password(agent, "bench-password");
    const Desktop desk{"x11 (Xvfb, MIT-SHM)",
                       [&](int k) { bench::fill(dpy, (k % 2) ? 0x2060C0 : 0xC06020, 0, 0, 1920, 1080); },
                       [&](bool on) { moving = on; }};
    measure(desk, agent, v);
    v.conn.reset();
    agent.kill();
    copy_cost("x11 (Xvfb, MIT-SHM)", {"x11", "", xvfb.name()}, desk.animate);
    stop = true;
    painter.join();
    XCloseDisplay(dpy);
}

}  // namespace

int main() {
    XInitThreads();
    test::TempDir dir;
    std::filesystem::create_directories(dir / "wayland-agent");
    std::filesystem::create_directories(dir / "x11-agent");
    try {
        wayland_side(dir);
    } catch (const std::exception& e) {
        std::printf("wayland: not measured: %s\n", e.what());
    }
    x11_side(dir);
    return 0;
}
