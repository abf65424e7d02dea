// Several monitors end to end: the real agent on an Xvfb screen of
// 3840 × 1080 split into two monitors with xrandr --setmonitor, each half
// painted its own way, and the real viewer worked with its keyboard
// shortcuts. The agent's display and the viewer's window are the truth;
// a framing proxy between them tells the codec and the agent's messages.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "agent_process.h"
#include "e2e_util.h"
#include "framing_proxy.h"
#include "orvane/agent/image.h"
#include "orvane/monitors.h"
#include "test_support.h"
#include "viewer_process.h"
#include "x11_test_util.h"
#include "xvfb.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

constexpr int HALF = 1920, H = 1080;

// Left: blue to cyan from left to right; right: orange to red from top to
// bottom. Smooth, so a scaled picture scales back without loss at edges.
void paint_halves(const std::string& display) {
    XConnection dpy = connect(display);
    const int screen = DefaultScreen(dpy.get());
    std::vector<char> data(static_cast<std::size_t>(2 * HALF) * H * 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < 2 * HALF; ++x) {
            auto* p = reinterpret_cast<std::uint8_t*>(data.data()) + (static_cast<std::size_t>(y) * 2 * HALF + x) * 4;
            int r, g, b;
            if (x < HALF) {
                r = 30, g = 60 + 140 * x / HALF, b = 200;
            } else {
                r = 230, g = 120 - 80 * y / H, b = 30 + 30 * y / H;
            }
            p[0] = static_cast<std::uint8_t>(b), p[1] = static_cast<std::uint8_t>(g), p[2] = static_cast<std::uint8_t>(r);
            p[3] = 0;
        }
    XImage* image = XCreateImage(dpy.get(), DefaultVisual(dpy.get(), screen), 24, ZPixmap, 0, data.data(), 2 * HALF,
                                 H, 32, 0);
    ASSERT_TRUE(image);
    const Window root = DefaultRootWindow(dpy.get());
    // A pixmap background stays through every expose.
    const Pixmap pixmap = XCreatePixmap(dpy.get(), root, 2 * HALF, H, 24);
    XPutImage(dpy.get(), pixmap, DefaultGC(dpy.get(), screen), image, 0, 0, 0, 0, 2 * HALF, H);
    XSetWindowBackgroundPixmap(dpy.get(), root, pixmap);
    XClearWindow(dpy.get(), root);
    XFreePixmap(dpy.get(), pixmap);
    image->data = nullptr;  // ours
    XDestroyImage(image);
    XSync(dpy.get(), False);
}

// xwd's picture of a rectangle of the display's root window.
RgbPicture xwd_area(const std::string& display, int x, int w) {
    const std::string crop = std::to_string(w) + "x" + std::to_string(H) + "+" + std::to_string(x) + "+0";
    const auto rgb = run_on_display(display, {"sh", "-c", "xwd -root -silent | convert xwd:- -crop " + crop + " rgb:-"});
    RgbPicture out;
    out.resize(w, H);
    if (rgb.exit_code != 0 || rgb.out.size() != static_cast<std::size_t>(w) * H * 3) return out;
    for (int row = 0; row < H; ++row)
        std::memcpy(out.row(row), rgb.out.data() + static_cast<std::size_t>(row) * w * 3, static_cast<std::size_t>(w) * 3);
    return out;
}

struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    bool empty() const { return right < left; }
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

// The remote picture in the viewer's screen: its colours are saturated,
// the viewer's own grey toolbar and black canvas are not.
Box picture_box(const RgbPicture& shot) {
    Box b;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const std::uint8_t* p = shot.row(y) + x * 3;
            if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 90) {
                b.left = std::min(b.left, x), b.right = std::max(b.right, x);
                b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
            }
        }
    return b;
}

class MonitorsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        run_on_display(remote.name(), {"xrandr", "--setmonitor", "*LEFT", "1920/508x1080/286+0+0", "screen"});
        run_on_display(remote.name(), {"xrandr", "--setmonitor", "RIGHT", "1920/508x1080/286+1920+0", "none"});
        paint_halves(remote.name());
        std::filesystem::create_directories(dir / "agent");
        agent = std::make_unique<AgentProcess>(dir / "agent", remote.name());
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
        open_to_desk_user(dir / "agent", *agent);
        write_file(dir / "agent" / "agent_password.txt", "e2e-password");
        agent->start();
        proxy = std::make_unique<FramingProxy>(agent->port());
    }

    // The viewer with the target typed in, the password entered, the agent trusted.
    std::string connect(std::vector<std::string> args = {}) {
        args.push_back("127.0.0.1:" + std::to_string(proxy->port()));
        viewer = std::make_unique<ViewerProcess>(dir / "viewer-home", local.name(), args);
        const auto main = local_desk.find_window("^Orvane Remote Desktop$");
        EXPECT_TRUE(main) << viewer->output();
        if (!main) return {};
        local_desk.focus(*main);
        local_desk.xdotool({"key", "Tab"});
        local_desk.xdotool({"type", "--delay", "20", "e2e-password"});
        local_desk.xdotool({"key", "Return"});
        const auto question = local_desk.find_window("^Verify device identity$");
        EXPECT_TRUE(question);
        if (!question) return {};
        local_desk.focus(*question);
        local_desk.xdotool({"key", "Return"});
        const auto session = local_desk.find_window("^Orvane Remote Desktop - ", 30);
        EXPECT_TRUE(session) << viewer->output();
        if (session) local_desk.focus(*session);
        return session.value_or("");
    }

    // PSNR of what the viewer shows against the agent's rectangle, once the
    // picture has the rectangle's proportions and has settled.
    double shown_against(int x, int w, Box* where = nullptr) {
        double best = 0;
        eventually([&] {
            const RgbPicture screen = grab_root(local.name());
            const Box box = picture_box(screen);
            const double ratio = static_cast<double>(w) / H;
            if (box.empty() || std::abs(static_cast<double>(box.width()) / box.height() - ratio) > 0.02 * ratio)
                return false;
            RgbPicture shown;
            shown.resize(box.width(), box.height());
            for (int y = 0; y < box.height(); ++y)
                std::memcpy(shown.row(y), screen.row(box.top + y) + box.left * 3, shown.stride());
            RgbPicture back;
            agent::LanczosScaler().scale(shown, w, H, back);
            best = psnr(back, xwd_area(remote.name(), x, w));

            if (where) *where = box;
            return best >= 35;
        }, 15s);
        return best;
    }

    std::pair<int, int> remote_pointer() {
        const std::string out = run_on_display(remote.name(), {"xdotool", "getmouselocation"}).out;
        int x = -1, y = -1;
        std::sscanf(out.c_str(), "x:%d y:%d", &x, &y);
        return {x, y};
    }

    // Ctrl+Alt+Page Down / Page Up in the session window.
    void step(const char* key) { local_desk.xdotool({"key", std::string("ctrl+alt+") + key}); }

    json last_shown() {
        const auto shown = proxy->agent_messages(MSG_MONITOR_SHOWN);
        return shown.empty() ? json() : shown.back();
    }

    void run_through_the_monitors() {
        ASSERT_FALSE(connect().empty());
        const json info = proxy->agent_messages(MSG_INFO).at(0);
        const auto monitors = parse_monitors(info.at("monitors"));
        ASSERT_EQ(monitors.size(), 2u) << info.dump();
        EXPECT_EQ(monitors[0], (MonitorEntry{0, 0, 0, HALF, H, true, "LEFT"}));
        EXPECT_EQ(monitors[1], (MonitorEntry{1, HALF, 0, HALF, H, false, "RIGHT"}));

        EXPECT_GE(shown_against(0, HALF), 35) << "the primary, left half";
        const int frames = proxy->frames(), keys = proxy->key_frames(), updates = proxy->lossless_updates();
        step("Next");
        Box right_box;
        EXPECT_GE(shown_against(HALF, HALF, &right_box), 35) << "the right half";
        EXPECT_EQ(last_shown().value("x", -1), HALF) << last_shown().dump();
        if (proxy->video_packets() > 0)
            EXPECT_GT(proxy->key_frames(), keys) << "a new key frame for the new monitor";
        else if (proxy->lossless_updates() > 0)
            EXPECT_GT(proxy->lossless_updates(), updates) << "a lossless picture of the new monitor";
        else
            EXPECT_GT(proxy->frames(), frames) << "a whole picture for the new monitor";

        // A click on the second monitor lands there.
        ASSERT_FALSE(right_box.empty());
        local_desk.click(right_box.left + right_box.width() / 4, right_box.top + right_box.height() / 2);
        EXPECT_TRUE(eventually([&] {
            const auto [x, y] = remote_pointer();
            return std::abs(x - (HALF + HALF / 4)) < 12 && std::abs(y - H / 2) < 12;
        }, 10s)) << remote_pointer().first << "," << remote_pointer().second;

        step("Next");  // All
        EXPECT_GE(shown_against(0, 2 * HALF), 35) << "both halves as one picture";
        EXPECT_EQ(last_shown().value("monitor", json()), "all");

        step("Prior");  // back to the right one, then it goes
        EXPECT_GE(shown_against(HALF, HALF), 35);
        run_on_display(remote.name(), {"xrandr", "--delmonitor", "RIGHT"});
        EXPECT_TRUE(eventually([&] { return last_shown().value("notice", "").find("RIGHT") != std::string::npos; }, 10s))
            << last_shown().dump();
        EXPECT_EQ(last_shown().value("x", -1), 0);
        EXPECT_GE(shown_against(0, HALF), 35) << "back on the primary";
    }

    Xvfb remote{{"-screen", "0", "3840x1080x24"}, std::chrono::seconds(20), desk_user()}, local;
    Desk remote_desk{remote.name()}, local_desk{local.name()};
    TempDir dir;
    std::unique_ptr<AgentProcess> agent;
    std::unique_ptr<FramingProxy> proxy;
    std::unique_ptr<ViewerProcess> viewer;
};

// The viewer's default preset takes the lossless codec where the agent
// offers it, else H.264, else JPEG: each case hides what would come first.
TEST_F(MonitorsE2E, EachMonitorAllAndAFallbackOverJpeg) {
    proxy->hide_feature("lossless");
    proxy->hide_feature("h264");
    run_through_the_monitors();
    EXPECT_EQ(proxy->video_packets(), 0);
    EXPECT_EQ(proxy->lossless_updates(), 0);
}

TEST_F(MonitorsE2E, EachMonitorAllAndAFallbackOverH264) {
    proxy->hide_feature("lossless");
    run_through_the_monitors();
    EXPECT_GT(proxy->video_packets(), 0);
}

TEST_F(MonitorsE2E, EachMonitorAllAndAFallbackOverLossless) {
    proxy->hide_feature("h264");
    run_through_the_monitors();
    EXPECT_GT(proxy->lossless_updates(), 0);
    EXPECT_EQ(proxy->video_packets(), 0);
}

TEST_F(MonitorsE2E, ViewOnlyFromTheCommandLineMovesNoPointer) {
    ASSERT_FALSE(connect({"--view-only"}).empty());
    run_on_display(remote.name(), {"xdotool", "mousemove", "100", "100"});
    ASSERT_GE(shown_against(0, HALF), 35);
    Box box = picture_box(grab_root(local.name()));
    ASSERT_FALSE(box.empty());
    local_desk.click(box.left + box.width() / 2, box.top + box.height() / 2);
    local_desk.xdotool({"mousemove", std::to_string(box.left + 50), std::to_string(box.top + 50)});
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(remote_pointer(), (std::pair<int, int>{100, 100}));
}

}  // namespace
}  // namespace orvane::test
