// Capture of the damaged parts alone: what capture_changes reports covers
// every change, the picture it keeps up to date equals the server's screen
// (read with XGetImage) pixel for pixel, and a server that cannot tell
// where it was damaged gets whole captures.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "x11_capture.h"
#include "x11_image.h"
#include "x11_test_util.h"
#include "xvfb.h"

namespace orvane::platform::x11::damage_parts {
namespace {

using test::Xvfb;

constexpr int W = 1920, H = 1080;

// Pixels that differ from their neighbours, so a part copied to the wrong
// place or with the wrong stride shows.
void draw_pattern(Display* dpy) {
    std::vector<char> data(static_cast<std::size_t>(W) * H * 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            auto* p = reinterpret_cast<unsigned char*>(&data[(static_cast<std::size_t>(y) * W + x) * 4]);
            p[0] = static_cast<unsigned char>(x * 5 + y * 11);
            p[1] = static_cast<unsigned char>(x ^ (y * 3));
            p[2] = static_cast<unsigned char>((x + 7 * y) >> 1);
            p[3] = 0;
        }
    const int screen = DefaultScreen(dpy);
    XImage* image = XCreateImage(dpy, DefaultVisual(dpy, screen), 24, ZPixmap, 0, data.data(), W, H, 32, 0);
    ASSERT_NE(image, nullptr);
    XPutImage(dpy, DefaultRootWindow(dpy), DefaultGC(dpy, screen), image, 0, 0, 0, 0, W, H);
    XSync(dpy, False);
    image->data = nullptr;  // owned by the vector
    XDestroyImage(image);
}

void fill(Display* dpy, const MonitorRect& r, unsigned long colour) {
    GC gc = DefaultGC(dpy, DefaultScreen(dpy));
    XSetForeground(dpy, gc, colour);
    XFillRectangle(dpy, DefaultRootWindow(dpy), gc, r.left, r.top, static_cast<unsigned>(r.width),
                   static_cast<unsigned>(r.height));
    XSync(dpy, False);
}

// The picture equals `area` of the root window as XGetImage reads it.
void expect_equals_screen(Display* dpy, const BgraPicture& pic, const MonitorRect& area = {0, 0, W, H}) {
    ASSERT_EQ(pic.width, area.width);
    ASSERT_EQ(pic.height, area.height);
    XImage* truth = XGetImage(dpy, DefaultRootWindow(dpy), area.left, area.top, static_cast<unsigned>(area.width),
                              static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    ASSERT_NE(truth, nullptr);
    int wrong_rows = 0, first = -1;
    for (int y = 0; y < area.height; ++y)
        if (std::memcmp(pic.row(y), truth->data + static_cast<std::size_t>(y) * truth->bytes_per_line,
                        static_cast<std::size_t>(area.width) * 4) != 0) {
            // Only the colour bytes count: the fourth byte means nothing.
            for (int x = 0; x < area.width; ++x) {
                const auto* a = pic.row(y) + x * 4;
                const auto* b = reinterpret_cast<const unsigned char*>(truth->data) + y * truth->bytes_per_line + x * 4;
                if (std::memcmp(a, b, 3) != 0) {
                    if (wrong_rows++ == 0) first = y;
                    break;
                }
            }
        }
    XDestroyImage(truth);
    EXPECT_EQ(wrong_rows, 0) << "first wrong row " << first;
}

bool inside(const MonitorRect& r, int x, int y) {
    return x >= r.left && y >= r.top && x < r.left + r.width && y < r.top + r.height;
}

// The reported parts lie inside the picture, do not overlap, and cover
// every pixel of every drawn rectangle; returns their total area.
long long check_parts(const std::vector<MonitorRect>& parts, const std::vector<MonitorRect>& drawn) {
    long long area = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const MonitorRect& p = parts[i];
        EXPECT_TRUE(p.width > 0 && p.height > 0 && p.left >= 0 && p.top >= 0 && p.left + p.width <= W &&
                    p.top + p.height <= H)
            << p.left << "," << p.top << " " << p.width << "x" << p.height;
        for (std::size_t j = i + 1; j < parts.size(); ++j) {
            const MonitorRect& q = parts[j];
            const bool apart = p.left + p.width <= q.left || q.left + q.width <= p.left || p.top + p.height <= q.top ||
                               q.top + q.height <= p.top;
            EXPECT_TRUE(apart) << "parts " << i << " and " << j << " overlap";
        }
        area += static_cast<long long>(p.width) * p.height;
    }
    for (const MonitorRect& d : drawn)
        for (int y = d.top; y < d.top + d.height; ++y)
            for (int x = d.left; x < d.left + d.width; ++x) {
                bool covered = false;
                for (const MonitorRect& p : parts) covered = covered || inside(p, x, y);
                if (!covered) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " changed but is in no part";
                    return area;
                }
            }
    return area;
}

// An xterm on the display, ended and reaped with the test.
class Terminal {
public:
    explicit Terminal(const std::string& display) {
        const char* path = std::getenv("PATH");
        const std::string env[] = {"DISPLAY=" + display, std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
                                   "SHELL=/bin/sh"};
        std::vector<char*> envp;
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const char* argv[] = {"xterm", "-geometry", "80x24+200+150", "-e", "cat", nullptr};
        test::SpawnAttributes attr;
        if (posix_spawnp(&pid_, argv[0], nullptr, attr.get(), const_cast<char**>(argv), envp.data()) != 0) pid_ = -1;
    }
    ~Terminal() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

class DamageCapture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<Xvfb>(); }
    static void TearDownTestSuite() { server.reset(); }
    static std::unique_ptr<Xvfb> server;
};
std::unique_ptr<Xvfb> DamageCapture::server;

// Rectangles drawn between two captures; the colours change from one to the next.
struct Changes {
    const char* what;
    std::vector<MonitorRect> drawn;
    long long most_area;  // the parts may cover at most this much
};

TEST_F(DamageCapture, PartsCoverEveryChangeAndThePictureStaysTheScreen) {
    std::vector<MonitorRect> many;  // more rectangles than are read one by one
    for (int i = 0; i < 40; ++i) many.push_back({30 + i * 41, 700 + (i % 3) * 17, 3 + i % 4, 5});
    const Changes table[] = {
        {"one small odd-sized fill", {{101, 203, 3, 5}}, 15},
        {"the top-left pixel", {{0, 0, 1, 1}}, 1},
        {"the bottom-right corner", {{W - 3, H - 2, 3, 2}}, 6},
        {"a full-width row and a full-height column", {{0, 540, W, 1}, {1919, 0, 1, H}}, W + H},
        {"changes far apart gather until the next capture", {{10, 10, 8, 16}, {1500, 900, 9, 17}, {12, 12, 8, 16}},
         8 * 16 + 9 * 17 + 2 * 18 * 2},
        {"many small changes: one bounding box", many, 1700LL * 60},
    };
    auto dpy = test::connect(server->name());
    draw_pattern(dpy.get());
    X11Capturer capturer(server->name());
    BgraPicture pic;
    std::vector<MonitorRect> parts{{1, 2, 3, 4}};
    ASSERT_EQ(capturer.capture_changes(pic, parts), CaptureResult::changed);
    EXPECT_TRUE(parts.empty()) << "the first capture is whole";
    expect_equals_screen(dpy.get(), pic);

    unsigned long colour = 0x102030;
    for (const Changes& c : table) {
        SCOPED_TRACE(c.what);
        for (const MonitorRect& r : c.drawn) fill(dpy.get(), r, colour += 0x0A0B0C);
        ASSERT_EQ(capturer.capture_changes(pic, parts), CaptureResult::changed);
        ASSERT_FALSE(parts.empty());
        EXPECT_LE(check_parts(parts, c.drawn), c.most_area);
        expect_equals_screen(dpy.get(), pic);
        EXPECT_EQ(capturer.capture_changes(pic, parts), CaptureResult::unchanged);
    }
}

// On a chosen rectangle of the screen, parts are in the picture's own
// pixels, and damage outside the rectangle changes nothing.
TEST_F(DamageCapture, PartsOfAChosenAreaAreInItsOwnPixels) {
    auto dpy = test::connect(server->name());
    draw_pattern(dpy.get());
    const MonitorRect area{960, 100, 640, 480};
    X11Capturer capturer(server->name());
    ASSERT_TRUE(capturer.show_area(area));
    BgraPicture pic;
    std::vector<MonitorRect> parts;
    ASSERT_EQ(capturer.capture_changes(pic, parts), CaptureResult::changed);
    expect_equals_screen(dpy.get(), pic, area);

    fill(dpy.get(), {10, 10, 4, 4}, 0x334455);  // outside
    EXPECT_EQ(capturer.capture_changes(pic, parts), CaptureResult::unchanged);
    fill(dpy.get(), {950, 570, 20, 20}, 0x556677);  // over the bottom-left corner
    fill(dpy.get(), {1000, 150, 5, 7}, 0x778899);
    ASSERT_EQ(capturer.capture_changes(pic, parts), CaptureResult::changed);
    ASSERT_FALSE(parts.empty());
    const std::vector<MonitorRect> inside_area{{0, 470, 10, 10}, {40, 50, 5, 7}};
    EXPECT_LE(check_parts(parts, inside_area), 10 * 10 + 5 * 7);
    expect_equals_screen(dpy.get(), pic, area);
}

// A character typed into a terminal: a small part, and after the terminal
// is done drawing the picture is the screen.
TEST_F(DamageCapture, ATypedCharacterIsASmallPart) {
    auto dpy = test::connect(server->name());
    draw_pattern(dpy.get());
    Terminal xterm(server->name());
    ASSERT_TRUE(xterm.started());
    const std::vector<std::string> focus{"xdotool", "search", "--sync", "--onlyvisible", "--class", "xterm",
                                         "windowfocus", "--sync"};
    ASSERT_EQ(test::run_on_display(server->name(), focus).exit_code, 0);
    X11Capturer capturer(server->name());
    BgraPicture pic;
    std::vector<MonitorRect> parts;
    // Until the terminal is done drawing. A busy machine may let the
    // terminal draw a typed key only after some still rounds, so a key
    // waits for its first change before stillness counts.
    const auto settle = [&](bool wait_for_change) {
        std::vector<MonitorRect> seen;
        for (int still = 0, round = 0; still < 5 && round < 200; ++round) {
            const CaptureResult r = capturer.capture_changes(pic, parts);
            EXPECT_NE(r, CaptureResult::failed);
            const bool waiting = wait_for_change && seen.empty();
            still = r == CaptureResult::unchanged && !waiting ? still + 1 : 0;
            seen.insert(seen.end(), parts.begin(), parts.end());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return seen;
    };
    ASSERT_EQ(capturer.capture_changes(pic, parts), CaptureResult::changed);
    settle(false);
    ASSERT_EQ(test::run_on_display(server->name(), {"xdotool", "type", "--delay", "0", "Q"}).exit_code, 0);
    const std::vector<MonitorRect> typed = settle(true);
    ASSERT_FALSE(typed.empty()) << "typing changed nothing";
    long long area = 0;
    for (const MonitorRect& p : typed) area += static_cast<long long>(p.width) * p.height;
    EXPECT_LT(area, 80LL * 60) << "a character and the cursor";
    expect_equals_screen(dpy.get(), pic);
}

// Without SHM the parts come through XGetImage, into the same places.
TEST(DamageCaptureWithoutShm, PartsAreReadInPlace) {
    Xvfb server({"-extension", "MIT-SHM"});
    auto dpy = test::connect(server.name());
    draw_pattern(dpy.get());
    X11Capturer capturer(server.name());
    BgraPicture pic;
    std::vector<MonitorRect> parts;
    ASSERT_EQ(capturer.capture_changes(pic, parts), CaptureResult::changed);
    const std::vector<MonitorRect> drawn{{333, 444, 7, 9}, {W - 1, H - 1, 1, 1}};
    for (const MonitorRect& r : drawn) fill(dpy.get(), r, 0xABCDEF);
    ASSERT_EQ(capturer.capture_changes(pic, parts), CaptureResult::changed);
    ASSERT_FALSE(parts.empty());
    EXPECT_LE(check_parts(parts, drawn), 7 * 9 + 1);
    expect_equals_screen(dpy.get(), pic);
}

// A server without DAMAGE cannot tell a still screen or where it changed:
// every capture is whole.
TEST(DamageCaptureWithoutDamage, EveryCaptureIsWhole) {
    Xvfb server({"-extension", "DAMAGE"});
    auto dpy = test::connect(server.name());
    draw_pattern(dpy.get());
    X11Capturer capturer(server.name());
    BgraPicture pic;
    std::vector<MonitorRect> parts;
    for (int i = 0; i < 3; ++i) {
        if (i == 1) fill(dpy.get(), {5, 5, 4, 4}, 0x00FF00);
        parts.assign(1, MonitorRect{0, 0, 1, 1});
        ASSERT_EQ(capturer.capture_changes(pic, parts), CaptureResult::changed);
        EXPECT_TRUE(parts.empty());
        expect_equals_screen(dpy.get(), pic);
    }
}

}  // namespace
}  // namespace orvane::platform::x11::damage_parts
