// The real agent program on a headless GNOME desktop (mutter, PipeWire),
// driven by a viewer-side client and by the real viewer on Xvfb; a Wayland
// window of the test's, painting a known pattern and reporting what reaches
// it, is the truth. One desktop and one window serve every case.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "agent_process.h"
#include "e2e_util.h"
#include "mutter_stack.h"
#include "orvane/agent/jpeg.h"
#include "orvane/framing.h"
#include "orvane/protocol.h"
#include "orvane/xfer.h"
#include "test_pattern.h"
#include "test_support.h"
#include "test_viewer.h"
#include "viewer_process.h"
#include "xvfb.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

constexpr int WIDTH = 1920, HEIGHT = 1080;

RgbPicture painted(int pattern) {
    RgbPicture picture;
    picture.resize(WIDTH, HEIGHT);
    for (const PatternCell& c : pattern_cells(WIDTH, HEIGHT, pattern))
        for (int y = c.y; y < c.y + c.h; ++y)
            for (int x = c.x; x < c.x + c.w; ++x) {
                std::uint8_t* p = picture.row(y) + x * 3;
                p[0] = static_cast<std::uint8_t>(c.r);
                p[1] = static_cast<std::uint8_t>(c.g);
                p[2] = static_cast<std::uint8_t>(c.b);
            }
    return picture;
}

bool near(const std::uint8_t* rgb, const PatternCell& c, int tolerance = 12) {
    return std::abs(rgb[0] - c.r) <= tolerance && std::abs(rgb[1] - c.g) <= tolerance &&
           std::abs(rgb[2] - c.b) <= tolerance;
}

class WaylandE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            stack = new MutterStack(WIDTH, HEIGHT);
        } catch (const StackUnavailable& e) {
            skip_reason = new std::string(e.what());
            return;
        }
        window = new TestClient(*stack, ORVANE_WAYLAND_TEST_CLIENT);
    }
    static void TearDownTestSuite() {
        delete window;
        delete stack;
        delete skip_reason;
        window = nullptr;
        stack = nullptr;
        skip_reason = nullptr;
    }

    void SetUp() override {
        if (skip_reason) GTEST_SKIP() << *skip_reason;
        agent = std::make_unique<AgentProcess>(dir.path(), "");
        const auto env = stack->environment();
        agent->set_session_environment({{"XDG_SESSION_TYPE", "wayland"},
                                        {"WAYLAND_DISPLAY", env.wayland_display},
                                        {"XDG_RUNTIME_DIR", env.runtime_dir},
                                        {"DBUS_SESSION_BUS_ADDRESS", env.bus_address}});
        write_file(dir / "agent_password.txt", "e2e-password");
        agent->start();
        window->send("pattern 0");
        window->drain(200ms);
    }

    // A headless compositor has no input devices: the agent's session
    // brings a virtual pointer with its first pointer event, and the window
    // gets a pointer only then. Motion until it has one reaches no one, so
    // the first move is sent until one arrives. (The keyboard comes with
    // the session's start: its first key lands.)
    bool pointer_reaches_window(const std::function<void(double, double)>& move) {
        for (int i = 0; i < 40; ++i) {
            move(0.1 + 0.001 * (i % 2), 0.1);
            if (window->wait_for("move ", 250ms)) return true;
        }
        return false;
    }

    // Logs in to this test's new agent, whose mutter session is new too,
    // and sends one "a"; the line `target` reports for the first key.
    std::string first_key_to(TestClient& target) {
        Viewer v = login_password(*agent, "e2e-password");
        if (!v.wait_for([](const Message& m) { return m.type == MSG_FRAME; }, 10)) return "no picture";
        v.send(ev_key(true, 0x41));
        v.send(ev_key(false, 0x41));
        return target.wait_for("key ", 5s).value_or("no key arrived");
    }

    static MutterStack* stack;
    static TestClient* window;
    static std::string* skip_reason;
    TempDir dir;
    std::unique_ptr<AgentProcess> agent;
};

MutterStack* WaylandE2E::stack = nullptr;
TestClient* WaylandE2E::window = nullptr;
std::string* WaylandE2E::skip_reason = nullptr;

TEST_F(WaylandE2E, PictureMatchesTheWindowChangesArriveAndInputLands) {
    Viewer v = login_password(*agent, "e2e-password");
    EXPECT_EQ(v.info.w, WIDTH);
    EXPECT_EQ(v.info.h, HEIGHT);

    // At quality 90 with 4:4:4 the whole picture is the window's pattern.
    ASSERT_TRUE(v.wait_for([](const Message& m) { return m.type == MSG_FRAME; }, 10)) << agent->output();
    v.send(ev_settings(90, 0.5, 20, true, "jpeg"));
    ASSERT_TRUE(v.wait_for([](const Message& m) { return m.type == MSG_FRAME; }, 10));
    v.send(ev_settings(90, 1.0, 20, true, "jpeg"));
    auto frame = v.wait_for([](const Message& m) { return m.type == MSG_FRAME; }, 10);
    ASSERT_TRUE(frame);
    agent::JpegDecoder jpeg;
    EXPECT_EQ(jpeg.header(frame->payload.data(), frame->payload.size()).sub, agent::SUB_444);
    const agent::RgbPicture shown = jpeg.decode(frame->payload.data(), frame->payload.size());
    ASSERT_EQ(shown.width, WIDTH);
    EXPECT_GE(psnr(shown, painted(0)), 35.0);

    // A new pattern arrives as a changed rectangle (or a whole picture)
    // that shows it.
    v.wait_for([](const Message&) { return false; }, 1.5);
    window->send("pattern 3");
    const PatternCell middle = pattern_at(WIDTH, HEIGHT, 3, 960, 540);
    const auto changed = v.wait_for([&](const Message& m) {
        if (m.type == MSG_FRAME) return near(jpeg.decode(m.payload.data(), m.payload.size()).row(540) + 960 * 3, middle);
        if (m.type != MSG_RECT) return false;
        const RectHeader h = parse_rect_header(m.payload);
        const agent::RgbPicture part =
            jpeg.decode(m.payload.data() + RECT_HEADER_SIZE, m.payload.size() - RECT_HEADER_SIZE);
        if (h.x > 960 || h.y > 540 || h.x + part.width <= 960 || h.y + part.height <= 540) return false;
        return near(part.row(540 - h.y) + (960 - h.x) * 3, middle);
    }, 10);
    EXPECT_TRUE(changed) << "no picture showed the new pattern";

    // Pointer and keys land in the window at the place sent.
    ASSERT_TRUE(pointer_reaches_window([&](double x, double y) { v.send(ev_move(x, y)); }));
    v.send(ev_move(0.25, 0.5));
    EXPECT_TRUE(window->wait_for("move 480 540", 5s));
    v.send(ev_button(true, 0.25, 0.5, 0));
    EXPECT_EQ(window->wait_for("press ", 5s).value_or(""), "press 1 480 540");
    v.send(ev_button(false, 0.25, 0.5, 0));
    EXPECT_EQ(window->wait_for("release ", 5s).value_or(""), "release 1 480 540");
    v.send(ev_wheel(-120));
    EXPECT_EQ(window->wait_for("wheel ", 5s).value_or(""), "wheel -120");
    // The session's first key: it lands the first time.
    v.send(ev_key(true, 0x41));
    v.send(ev_key(false, 0x41));
    EXPECT_EQ(window->wait_for("key ", 5s).value_or("no key arrived"), "key 65 61 0");

    // The clipboard both ways: the window's copy reaches the viewer, and
    // the viewer's text is what the window pastes.
    const std::string copied = "copied in the window \xE2\x9C\x93";
    window->send("copy " + to_hex(copied));
    EXPECT_TRUE(window->wait_for("copied", 5s));
    EXPECT_TRUE(v.wait_for([&](const Message& m) {
        return m.type == MSG_CLIP && std::string(m.payload.begin(), m.payload.end()) == copied;
    }, 10)) << "the window's copy never reached the viewer";
    const std::string sent = "from the viewer \xC3\xA9";
    send_msg(*v.conn, MSG_CLIP, sent);
    EXPECT_TRUE(eventually([&] {
        window->send("paste");
        const auto line = window->wait_for("clipboard ", 2s);
        return line && from_hex(line->substr(10)) == sent;
    }, 10s)) << "the window never pasted the viewer's text";
    window->send("pattern 0");
}

// A desktop without a keyboard gains one with the agent's session: the
// first key typed still lands, in the Qt window and in a GTK window over it.
TEST_F(WaylandE2E, AFreshSessionsFirstKeyLandsInTheQtWindow) {
    EXPECT_EQ(first_key_to(*window), "key 65 61 0");  // Qt::Key_A, "a"
}

TEST_F(WaylandE2E, AFreshSessionsFirstKeyLandsInAGtkWindow) {
    std::unique_ptr<TestClient> gtk;
    try {
        gtk = std::make_unique<TestClient>(*stack, ORVANE_GTK_TEST_CLIENT);
    } catch (const StackUnavailable& e) {
        GTEST_SKIP() << e.what();
    }
    EXPECT_EQ(first_key_to(*gtk), "key 97 61 0");  // GDK_KEY_a, "a"
}

// The viewer, on an X desktop of its own, shows the Wayland desktop, and a
// click on its picture lands at the same place of the window.
TEST_F(WaylandE2E, TheViewerShowsTheDesktopAndItsClicksLandThere) {
    Xvfb local;
    Desk desk(local.name());
    const std::string where = "127.0.0.1:" + std::to_string(agent->port());
    ViewerProcess viewer(dir / "viewer-home", local.name(), {where});
    const auto main = desk.find_window("^Orvane Remote Desktop$");
    ASSERT_TRUE(main) << viewer.output();
    desk.focus(*main);
    desk.xdotool({"key", "Tab"});
    desk.xdotool({"type", "--delay", "20", "e2e-password"});
    desk.xdotool({"key", "Return"});
    const auto question = desk.find_window("^Verify device identity$");
    ASSERT_TRUE(question);
    desk.focus(*question);
    desk.xdotool({"key", "Return"});
    const auto session = desk.find_window("^Orvane Remote Desktop - ", 30);
    ASSERT_TRUE(session) << viewer.output();

    // Where the picture is: from the first cell's colour to the last one's.
    const PatternCell first = pattern_at(WIDTH, HEIGHT, 0, 0, 0), last = pattern_at(WIDTH, HEIGHT, 0, WIDTH - 1, HEIGHT - 1);
    int left = -1, top = -1, right = -1, bottom = -1;
    EXPECT_TRUE(eventually([&] {
        const RgbPicture screen = grab_root(local.name());
        left = top = right = bottom = -1;
        for (int y = 0; y < screen.height; ++y)
            for (int x = 0; x < screen.width; ++x) {
                const std::uint8_t* p = screen.row(y) + x * 3;
                if (left < 0 && near(p, first, 8)) left = x, top = y;
                if (near(p, last, 8)) right = x, bottom = y;
            }
        return left >= 0 && right > left + 200 && bottom > top + 100;
    }, 20s)) << "the viewer never showed the pattern";
    ASSERT_GT(right, left);

    // The first events wake the session's virtual pointer; then a click at
    // three quarters across and half down lands at that point.
    desk.focus(*session);
    const int px = left + (right - left) * 3 / 4, py = top + (bottom - top) / 2;
    bool entered = false;
    for (int i = 0; i < 20 && !entered; ++i) {
        desk.xdotool({"mousemove", std::to_string(px - 20 + i % 2), std::to_string(py)});
        entered = window->wait_for("move ", 250ms).has_value();
    }
    ASSERT_TRUE(entered) << "no pointer motion reached the window";
    desk.click(px, py);
    const auto press = window->wait_for("press ", 5s);
    ASSERT_TRUE(press);
    int x = 0, y = 0, button = 0;
    std::sscanf(press->c_str(), "press %d %d %d", &button, &x, &y);
    EXPECT_NEAR(x, 1440, 6) << *press;
    EXPECT_NEAR(y, 540, 6) << *press;
}

}  // namespace
}  // namespace orvane::test
