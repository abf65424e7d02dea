// Screen capture against xwd's picture of the same display, the monitor
// list, and damage tracking: a still screen is "unchanged", any drawing
// makes it "changed".
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

#include <unistd.h>

#include "x11_capture.h"
#include "x11_display.h"
#include "x11_image.h"
#include "x11_test_util.h"
#include "xvfb.h"

namespace orvane::platform::x11 {
namespace {

using test::run_on_display;
using test::Xvfb;

constexpr int W = 1920, H = 1080;

// A picture where every pixel differs from its neighbours in some channel,
// so a wrong stride, offset or channel order shows.
void draw_pattern(Display* dpy) {
    std::vector<char> data(static_cast<std::size_t>(W) * H * 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            auto* p = reinterpret_cast<unsigned char*>(&data[(static_cast<std::size_t>(y) * W + x) * 4]);
            p[0] = static_cast<unsigned char>(x * 7 + y * 13);  // blue
            p[1] = static_cast<unsigned char>(x ^ y);           // green
            p[2] = static_cast<unsigned char>((x + 3 * y) >> 2);  // red
            p[3] = 0;
        }
    const int screen = DefaultScreen(dpy);
    XImage* image = XCreateImage(dpy, DefaultVisual(dpy, screen), 24, ZPixmap, 0, data.data(), W, H, 32, 0);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->bits_per_pixel, 32);
    XPutImage(dpy, DefaultRootWindow(dpy), DefaultGC(dpy, screen), image, 0, 0, 0, 0, W, H);
    XSync(dpy, False);
    image->data = nullptr;  // owned by the vector
    XDestroyImage(image);
}

// The capture equals what xwd reads from the server, pixel for pixel.
void expect_matches_xwd(const std::string& display, const BgraPicture& pic) {
    ASSERT_EQ(pic.width, W);
    ASSERT_EQ(pic.height, H);
    const auto rgb = run_on_display(display, {"sh", "-c", "xwd -root -silent | convert xwd:- rgb:-"});
    ASSERT_EQ(rgb.exit_code, 0);
    ASSERT_EQ(rgb.out.size(), static_cast<std::size_t>(W) * H * 3);
    std::size_t wrong = 0, first = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(W) * H; ++i) {
        const auto* b = pic.row(static_cast<int>(i / W)) + i % W * 4;
        const auto* t = reinterpret_cast<const unsigned char*>(&rgb.out[i * 3]);
        if (b[2] != t[0] || b[1] != t[1] || b[0] != t[2]) {
            if (wrong++ == 0) first = i;
        }
    }
    EXPECT_EQ(wrong, 0u) << "first difference at x=" << first % W << " y=" << first / W;
}

// BGR of one pixel of a capture.
unsigned long pixel_at(const BgraPicture& pic, int x, int y) {
    const auto* p = pic.row(y) + static_cast<std::size_t>(x) * 4;
    return static_cast<unsigned long>(p[2]) << 16 | static_cast<unsigned long>(p[1]) << 8 | p[0];
}

class X11Capture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<Xvfb>(); }
    static void TearDownTestSuite() { server.reset(); }
    static std::unique_ptr<Xvfb> server;
};
std::unique_ptr<Xvfb> X11Capture::server;

TEST_F(X11Capture, PrimaryMonitorIsTheWholeScreen) {
    X11Capturer capturer(server->name());
    const MonitorRect r = capturer.primary_monitor();
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.width, W);
    EXPECT_EQ(r.height, H);
}

TEST_F(X11Capture, MonitorListIsOnePrimaryMonitorCoveringTheScreen) {
    X11Capturer capturer(server->name());
    const std::vector<Monitor> monitors = capturer.monitors();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_TRUE(monitors[0].primary);
    EXPECT_EQ(monitors[0].rect, (MonitorRect{0, 0, W, H}));
    EXPECT_EQ(monitors[0].name, "screen");  // Xvfb's only output
}

// A chosen rectangle of the root window is captured pixel for pixel, cut
// where it hangs over the edge; a new rectangle makes the next capture a
// fresh one even on a still screen.
TEST_F(X11Capture, AChosenRectangleIsCapturedCutToTheScreen) {
    auto dpy = test::connect(server->name());
    draw_pattern(dpy.get());
    X11Capturer capturer(server->name());
    BgraPicture whole;
    ASSERT_EQ(capturer.capture(whole), CaptureResult::changed);
    const struct {
        MonitorRect asked, captured;
    } cases[] = {
        {{960, 100, 640, 480}, {960, 100, 640, 480}},
        {{1800, 1000, 400, 400}, {1800, 1000, 120, 80}},
        {{0, 0, W, H}, {0, 0, W, H}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.asked.left << "," << c.asked.top);
        EXPECT_TRUE(capturer.show_area(c.asked));
        BgraPicture pic;
        ASSERT_EQ(capturer.capture(pic), CaptureResult::changed);
        ASSERT_EQ(pic.width, c.captured.width);
        ASSERT_EQ(pic.height, c.captured.height);
        for (int y = 0; y < pic.height; y += 7)
            for (int x = 0; x < pic.width; x += 5)
                ASSERT_EQ(pixel_at(pic, x, y), pixel_at(whole, c.captured.left + x, c.captured.top + y)) << x << "," << y;
    }
    EXPECT_TRUE(capturer.show_area(std::nullopt));
    EXPECT_EQ(capturer.primary_monitor(), (MonitorRect{0, 0, W, H}));
}

TEST(X11CaptureMonitors, MonitorsTheUserDefinesAreListedByName) {
    Xvfb server;
    for (const char* monitor : {"left 960/254x1080/286+0+0", "right 960/254x1080/286+960+0"}) {
        std::vector<std::string> argv = {"xrandr", "--setmonitor"};
        std::istringstream words(monitor);
        for (std::string word; words >> word;) argv.push_back(word);
        argv.push_back("none");
        ASSERT_EQ(run_on_display(server.name(), argv).exit_code, 0) << monitor;
    }
    X11Capturer capturer(server.name());
    const std::vector<Monitor> monitors = capturer.monitors();
    const auto named = [&](const std::string& name) -> const Monitor* {
        for (const Monitor& m : monitors)
            if (m.name == name) return &m;
        return nullptr;
    };
    ASSERT_NE(named("left"), nullptr);
    ASSERT_NE(named("right"), nullptr);
    EXPECT_EQ(named("left")->rect, (MonitorRect{0, 0, 960, H}));
    EXPECT_EQ(named("right")->rect, (MonitorRect{960, 0, 960, H}));
    for (std::size_t i = 0; i < monitors.size(); ++i) EXPECT_EQ(monitors[i].id, static_cast<int>(i));
    EXPECT_EQ(std::count_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; }), 1);
    // None is flagged primary: the output's own monitor is, the whole
    // screen, as before monitors could be defined.
    ASSERT_NE(named("screen"), nullptr);
    EXPECT_TRUE(named("screen")->primary);
    BgraPicture pic;
    ASSERT_EQ(capturer.capture(pic), CaptureResult::changed);
    EXPECT_EQ(pic.width, W);

    // A monitor flagged primary is the one captured.
    ASSERT_EQ(run_on_display(server.name(), {"xrandr", "--delmonitor", "right"}).exit_code, 0);
    ASSERT_EQ(
        run_on_display(server.name(), {"xrandr", "--setmonitor", "*right", "960/254x1080/286+960+0", "none"}).exit_code,
        0);
    EXPECT_EQ(capturer.primary_monitor(), (MonitorRect{960, 0, 960, H}));
    ASSERT_EQ(capturer.capture(pic), CaptureResult::changed);
    EXPECT_EQ(pic.width, 960);
    EXPECT_EQ(pic.height, H);
}

// An X image whose rows are padded: the usual layout is copied with its
// stride kept, the padding left out of every comparison.
TEST_F(X11Capture, PaddedRowsKeepTheirStride) {
    auto dpy = test::connect(server->name());
    constexpr int w = 5, h = 3;
    constexpr int bytes_per_line = w * 4 + 12;
    std::vector<char> data(static_cast<std::size_t>(bytes_per_line) * h, static_cast<char>(0xEE));
    BgraPicture expected;
    expected.width = w;
    expected.height = h;
    expected.pixels.resize(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                const auto v = static_cast<std::uint8_t>(c == 3 ? 0 : 40 * y + 7 * x + c);
                data[static_cast<std::size_t>(y) * bytes_per_line + x * 4 + c] = static_cast<char>(v);
                expected.row(y)[x * 4 + c] = v;
            }
    const int screen = DefaultScreen(dpy.get());
    XImage* image = XCreateImage(dpy.get(), DefaultVisual(dpy.get(), screen), 24, ZPixmap, 0, data.data(), w, h, 32,
                                 bytes_per_line);
    ASSERT_NE(image, nullptr);
    BgraPicture pic;
    pic.stride = 999;  // whatever a reused picture held before
    const bool converted = image_to_bgra(*image, pic);
    image->data = nullptr;  // owned by the vector
    XDestroyImage(image);
    ASSERT_TRUE(converted);
    EXPECT_EQ(pic.stride, static_cast<std::size_t>(bytes_per_line));
    ASSERT_TRUE(pic.complete());
    EXPECT_TRUE(same_pixels(pic, expected));
    EXPECT_EQ(pic.row(2)[4 * 4], 40 * 2 + 7 * 4);
}

TEST_F(X11Capture, PictureMatchesXwd) {
    auto dpy = test::connect(server->name());
    draw_pattern(dpy.get());
    X11Capturer capturer(server->name());
    BgraPicture pic;
    ASSERT_EQ(capturer.capture(pic), CaptureResult::changed);
    expect_matches_xwd(server->name(), pic);
}

TEST_F(X11Capture, StillScreenIsUnchangedWithoutTouchingThePicture) {
    X11Capturer capturer(server->name());
    BgraPicture pic;
    ASSERT_EQ(capturer.capture(pic), CaptureResult::changed);  // a new capturer always delivers one
    BgraPicture untouched;
    untouched.width = 7;
    EXPECT_EQ(capturer.capture(untouched), CaptureResult::unchanged);
    EXPECT_EQ(untouched.width, 7);
    EXPECT_TRUE(untouched.pixels.empty());

    X11Capturer second(server->name());
    EXPECT_EQ(second.capture(pic), CaptureResult::changed);
}

// Windows of the test's own that stay up while it checks the capture.
struct Scene {
    std::unique_ptr<test::EventWindow> window;
};

// Ways a screen changes; each draws `colour` over (100,100)-(300,200).
struct Drawing {
    const char* what;
    bool window_first;  // a blue window at (50,50) is up before the screen settles
    std::function<void(Scene&, const std::string& display, unsigned long colour)> draw;
};

class X11CaptureDamage : public X11Capture, public ::testing::WithParamInterface<Drawing> {};

TEST_P(X11CaptureDamage, NextCaptureIsChangedAndShowsIt) {
    Scene scene;
    if (GetParam().window_first)
        scene.window = std::make_unique<test::EventWindow>(server->name(), 50, 50, 400, 300, 0L, 0x0000FF);
    X11Capturer capturer(server->name());
    BgraPicture pic;
    ASSERT_EQ(capturer.capture(pic), CaptureResult::changed);
    ASSERT_EQ(capturer.capture(pic), CaptureResult::unchanged);

    const unsigned long colour = 0x12AB34;
    GetParam().draw(scene, server->name(), colour);
    ASSERT_EQ(capturer.capture(pic), CaptureResult::changed);
    EXPECT_EQ(pixel_at(pic, 100, 100), colour);
    EXPECT_EQ(pixel_at(pic, 299, 199), colour);
    EXPECT_NE(pixel_at(pic, 300, 200), colour);
    EXPECT_EQ(capturer.capture(pic), CaptureResult::unchanged);
}

void fill(Display* dpy, Drawable d, int x, int y, unsigned long colour) {
    XSetForeground(dpy, DefaultGC(dpy, DefaultScreen(dpy)), colour);
    XFillRectangle(dpy, d, DefaultGC(dpy, DefaultScreen(dpy)), x, y, 200, 100);
    XSync(dpy, False);
}

INSTANTIATE_TEST_SUITE_P(
    Drawings, X11CaptureDamage,
    ::testing::Values(
        Drawing{"RootFill", false,
                [](Scene&, const std::string& display, unsigned long colour) {
                    auto dpy = test::connect(display);
                    fill(dpy.get(), DefaultRootWindow(dpy.get()), 100, 100, colour);
                }},
        Drawing{"WindowMapped", false,
                [](Scene& scene, const std::string& display, unsigned long colour) {
                    // Mapping paints the window's background.
                    scene.window = std::make_unique<test::EventWindow>(display, 100, 100, 200, 100, 0L, colour);
                }},
        Drawing{"DrawingInsideAWindow", true,
                [](Scene& scene, const std::string&, unsigned long colour) {
                    fill(scene.window->display(), scene.window->id(), 50, 50, colour);
                }}),
    [](const ::testing::TestParamInfo<Drawing>& info) { return info.param.what; });

TEST(X11CaptureWithoutShm, PictureMatchesXwdAndStillScreenIsUnchanged) {
    Xvfb server({"-extension", "MIT-SHM"});
    auto dpy = test::connect(server.name());
    draw_pattern(dpy.get());
    X11Capturer capturer(server.name());
    BgraPicture pic;
    ASSERT_EQ(capturer.capture(pic), CaptureResult::changed);
    expect_matches_xwd(server.name(), pic);
    EXPECT_EQ(capturer.capture(pic), CaptureResult::unchanged);
}

// The agent started by the service is root; the desktop's X server is a
// user's. The shared-memory path must still be taken.
TEST(X11CaptureOfAnotherUsersServer, UsesSharedMemory) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to start the server as another user";
    Xvfb server({}, std::chrono::seconds(20), "nobody");
    draw_pattern(test::connect(server.name()).get());
    const DisplayPtr dpy = open_display(server.name());
    ASSERT_TRUE(dpy);
    EXPECT_TRUE(ImageGrabber(dpy.get(), W, H).uses_shm());
    X11Capturer capturer(server.name());
    BgraPicture pic;
    ASSERT_EQ(capturer.capture(pic), CaptureResult::changed);
    expect_matches_xwd(server.name(), pic);
}

// Switches the screen's only output to a new width x height mode.
void resize_screen(Display* dpy, unsigned width, unsigned height) {
    const Window root = DefaultRootWindow(dpy);
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
    ASSERT_NE(res, nullptr);
    ASSERT_GE(res->noutput, 1);
    ASSERT_GE(res->ncrtc, 1);
    std::string name = std::to_string(width) + "x" + std::to_string(height);
    XRRModeInfo* mode = XRRAllocModeInfo(name.c_str(), static_cast<int>(name.size()));
    mode->width = width;
    mode->height = height;
    mode->dotClock = 60ul * (width + 100) * (height + 30);
    mode->hTotal = width + 100;
    mode->vTotal = height + 30;
    const RRMode id = XRRCreateMode(dpy, root, mode);
    XRRFreeModeInfo(mode);
    XRRAddOutputMode(dpy, res->outputs[0], id);
    XGrabServer(dpy);
    XRRSetCrtcConfig(dpy, res, res->crtcs[0], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
    XRRSetScreenSize(dpy, root, static_cast<int>(width), static_cast<int>(height), static_cast<int>(width) / 4,
                     static_cast<int>(height) / 4);
    XRRSetCrtcConfig(dpy, res, res->crtcs[0], CurrentTime, 0, 0, id, RR_Rotate_0, &res->outputs[0], 1);
    XUngrabServer(dpy);
    XSync(dpy, False);
    XRRFreeScreenResources(res);
}

TEST(X11CaptureResize, NewSizeIsPickedUp) {
    Xvfb server;
    X11Capturer capturer(server.name());
    BgraPicture pic;
    ASSERT_EQ(capturer.capture(pic), CaptureResult::changed);
    ASSERT_EQ(pic.width, W);

    auto dpy = test::connect(server.name());
    resize_screen(dpy.get(), 1280, 720);
    fill(dpy.get(), DefaultRootWindow(dpy.get()), 1080, 620, 0x00FF00);  // reaches the new corner

    ASSERT_EQ(capturer.capture(pic), CaptureResult::changed);
    EXPECT_EQ(pic.width, 1280);
    EXPECT_EQ(pic.height, 720);
    EXPECT_EQ(pic.pixels.size(), 1280u * 720 * 4);
    EXPECT_EQ(pixel_at(pic, 1279, 719), 0x00FF00u);
    const MonitorRect r = capturer.primary_monitor();
    EXPECT_EQ(r.width, 1280);
    EXPECT_EQ(r.height, 720);
    EXPECT_EQ(capturer.capture(pic), CaptureResult::unchanged);
}

TEST(X11CaptureServerLoss, FailsWithoutEndingTheProcess) {
    auto server = std::make_unique<Xvfb>();
    const std::string name = server->name();
    X11Capturer capturer(name);
    BgraPicture pic;
    ASSERT_EQ(capturer.capture(pic), CaptureResult::changed);
    server.reset();
    EXPECT_EQ(capturer.capture(pic), CaptureResult::failed);
    // Reopening fails too, quietly, unless a suite running beside this one
    // has started its own server on the freed number meanwhile.
    const CaptureResult reopened = capturer.capture(pic);
    if (!open_display(name)) {
        EXPECT_EQ(reopened, CaptureResult::failed);
    }
}

}  // namespace
}  // namespace orvane::platform::x11
