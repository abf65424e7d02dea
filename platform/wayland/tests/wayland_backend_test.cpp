// The Wayland backend against a real headless mutter, with a Wayland
// window of the test as the truth: what the capturer sees is what the
// window paints, and what the injector and the clipboard send arrives in
// the window. One desktop and one window serve every case.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "mutter_stack.h"
#include "wayland_capture.h"
#include "wayland_clipboard.h"
#include "wayland_input.h"
#include "wayland_sessions.h"
#include "orvane/platform/platform.h"
#include "test_pattern.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;
using test::MutterStack;
using test::TestClient;

constexpr int WIDTH = 1920, HEIGHT = 1080;

// The suite's desktop: started by the first case that needs it, ended when
// the program ends.
struct Desktop {
    std::unique_ptr<MutterStack> stack;
    std::unique_ptr<TestClient> window;
    std::string skip_reason;
};

// A headless compositor has no input devices: the session's virtual
// pointer appears with its first pointer event, and clients get a pointer
// only then (the keyboard the session gives the seat at its start is
// first_key_test's). Events until they have them reach no one.
void warm_up(TestClient& window) {
    InputInjector& input = *current().input;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool pointer = false, keyboard = false;
    for (int i = 0; !(pointer && keyboard) && std::chrono::steady_clock::now() < deadline; ++i) {
        input.set_cursor_pos(10 + i % 2, 10);
        input.keybd_event(0x10, 0, 0);
        input.keybd_event(0x10, 0, KEYUP);
        for (const std::string& line : window.drain(200ms)) {
            pointer = pointer || line.rfind("move ", 0) == 0;
            keyboard = keyboard || line.rfind("key ", 0) == 0;
        }
    }
}

Desktop& desktop() {
    static Desktop d = [] {
        Desktop made;
        try {
            made.stack = std::make_unique<MutterStack>(WIDTH, HEIGHT);
        } catch (const test::StackUnavailable& e) {
            made.skip_reason = e.what();
            return made;
        }
        made.window = std::make_unique<TestClient>(*made.stack, ORVANE_WAYLAND_TEST_CLIENT);
        install_for(made.stack->environment());
        warm_up(*made.window);
        return made;
    }();
    return d;
}

class WaylandBackend : public ::testing::Test {
protected:
    void SetUp() override {
        Desktop& d = desktop();
        if (!d.skip_reason.empty()) GTEST_SKIP() << d.skip_reason;
        window = d.window.get();
        window->drain(100ms);
    }
    TestClient* window = nullptr;
};

// Every cell's middle shows the pattern's colour.
::testing::AssertionResult shows_pattern(const BgraPicture& picture, int pattern) {
    for (const test::PatternCell& c : test::pattern_cells(picture.width, picture.height, pattern)) {
        const std::uint8_t* px = picture.row(c.y + c.h / 2) + static_cast<std::size_t>(c.x + c.w / 2) * 4;
        if (std::abs(px[2] - c.r) > 2 || std::abs(px[1] - c.g) > 2 || std::abs(px[0] - c.b) > 2)
            return ::testing::AssertionFailure() << "cell at " << c.x << "," << c.y << " is " << int(px[2]) << ","
                                                 << int(px[1]) << "," << int(px[0]) << " not " << c.r << "," << c.g
                                                 << "," << c.b << " of pattern " << pattern;
    }
    return ::testing::AssertionSuccess();
}

// Captures until a picture that shows `pattern` arrives, waiting on the
// stream in between.
bool capture_pattern(ScreenCapturer& capturer, BgraPicture& picture, int pattern) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (capturer.capture(picture) == CaptureResult::changed && shows_pattern(picture, pattern)) return true;
        capturer.wait_for_change(0.5);
    }
    return false;
}

TEST_F(WaylandBackend, CapturesTheWindowThenNothingUntilItChanges) {
    auto capturer = current().make_capturer();
    BgraPicture picture;
    ASSERT_TRUE(capture_pattern(*capturer, picture, 0));
    EXPECT_EQ(picture.width, WIDTH);
    EXPECT_EQ(picture.height, HEIGHT);
    EXPECT_TRUE(shows_pattern(picture, 0));
    EXPECT_EQ(capturer->primary_monitor(), (MonitorRect{0, 0, WIDTH, HEIGHT}));

    // A still screen: no buffer, so no picture and a wait that runs out.
    capturer->wait_for_change(0.3);
    capturer->capture(picture);
    EXPECT_FALSE(capturer->wait_for_change(0.5));
    EXPECT_EQ(capturer->capture(picture), CaptureResult::unchanged);

    window->send("pattern 1");
    EXPECT_TRUE(capturer->wait_for_change(5.0)) << "the stream did not wake the wait";
    EXPECT_TRUE(capture_pattern(*capturer, picture, 1));
    window->send("pattern 0");
    EXPECT_TRUE(capture_pattern(*capturer, picture, 0));
}

TEST_F(WaylandBackend, TwoCapturersEachSeeEveryChange) {
    auto first = current().make_capturer();
    auto second = current().make_capturer();
    BgraPicture a, b;
    window->send("pattern 2");
    EXPECT_TRUE(capture_pattern(*first, a, 2));
    EXPECT_TRUE(capture_pattern(*second, b, 2));
    window->send("pattern 0");
    EXPECT_TRUE(capture_pattern(*first, a, 0));
    EXPECT_TRUE(capture_pattern(*second, b, 0));
}

std::string expect_line(TestClient& window, const std::string& prefix) {
    const auto line = window.wait_for(prefix, 5s);
    return line.value_or("(no line starting \"" + prefix + "\")");
}

TEST_F(WaylandBackend, PointerMovesClicksAndWheelArriveInPlace) {
    InputInjector& input = *current().input;
    input.set_cursor_pos(300, 200);
    EXPECT_EQ(expect_line(*window, "move 300 200"), "move 300 200");
    input.set_cursor_pos(1500, 900);
    EXPECT_EQ(expect_line(*window, "move 1500 900"), "move 1500 900");

    const struct {
        std::uint32_t down, up;
        int qt_button;
    } buttons[] = {{LEFTDOWN, LEFTUP, 1}, {RIGHTDOWN, RIGHTUP, 2}, {MIDDLEDOWN, MIDDLEUP, 4}};
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.qt_button);
        input.mouse_event(b.down, 0, 0, 0);
        EXPECT_EQ(expect_line(*window, "press "), "press " + std::to_string(b.qt_button) + " 1500 900");
        input.mouse_event(b.up, 0, 0, 0);
        EXPECT_EQ(expect_line(*window, "release "), "release " + std::to_string(b.qt_button) + " 1500 900");
    }

    // One step per 120 units, away from the user positive as on Windows;
    // a part of a step waits for the rest.
    input.mouse_event(WHEEL, 0, 0, 120);
    EXPECT_EQ(expect_line(*window, "wheel "), "wheel 120");
    input.mouse_event(WHEEL, 0, 0, -60);
    input.mouse_event(WHEEL, 0, 0, -60);
    EXPECT_EQ(expect_line(*window, "wheel "), "wheel -120");
    input.mouse_event(WHEEL, 0, 0, 60);
    EXPECT_FALSE(window->wait_for("wheel ", 500ms)) << "half a step scrolled";
    input.mouse_event(WHEEL, 0, 0, -60);

    // Off the screen stops at its edge.
    input.set_cursor_pos(5000, -20);
    EXPECT_EQ(expect_line(*window, "move "), "move 1919 0");
}

void tap(InputInjector& input, std::uint8_t vk) {
    input.keybd_event(vk, 0, 0);
    input.keybd_event(vk, 0, KEYUP);
}

TEST_F(WaylandBackend, TypedKeysArriveAsTheirCharactersAndKeys) {
    InputInjector& input = *current().input;
    input.set_cursor_pos(960, 540);
    window->wait_for("move ", 2s);

    tap(input, 0x41);  // A
    EXPECT_EQ(expect_line(*window, "key "), "key 65 61 0");

    input.keybd_event(0x10, 0, 0);  // Shift held
    EXPECT_EQ(input.get_async_key_state(0x10), 0x8000);
    EXPECT_EQ(input.get_async_key_state(0xA0), 0x8000);
    EXPECT_EQ(input.get_async_key_state(0xA1), 0);
    tap(input, 0x31);  // 1
    input.keybd_event(0x10, 0, KEYUP);
    EXPECT_EQ(input.get_async_key_state(0x10), 0);
    EXPECT_EQ(expect_line(*window, "key 33 "), "key 33 21 " + std::to_string(0x02000000));  // "!" with Shift

    tap(input, 0x11);  // Ctrl
    EXPECT_EQ(expect_line(*window, "key "), "key " + std::to_string(0x01000021) + " - " + std::to_string(0x04000000));
    tap(input, 0x0D);  // Return
    EXPECT_EQ(expect_line(*window, "key "), "key " + std::to_string(0x01000004) + " 0d 0");
    tap(input, 0x74);  // F5
    EXPECT_EQ(expect_line(*window, "key "), "key " + std::to_string(0x01000034) + " - 0");
    EXPECT_EQ(expect_line(*window, "keyup "), "keyup " + std::to_string(0x01000034));
}

TEST_F(WaylandBackend, ClipboardTextGoesBothWays) {
    Clipboard& clipboard = *current().clipboard;
    const std::string from_window = "copied in the window \xE2\x9C\x93";
    // The window needs the focus to own the selection: a click gives it.
    current().input->set_cursor_pos(100, 100);
    current().input->mouse_event(LEFTDOWN | LEFTUP, 0, 0, 0);
    window->wait_for("release ", 2s);
    window->send("copy " + test::to_hex(from_window));
    ASSERT_TRUE(window->wait_for("copied", 5s));
    std::optional<std::string> got;
    for (int i = 0; i < 50 && got != from_window; ++i) {
        got = clipboard.get_text();
        if (got != from_window) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(got, from_window);

    for (const std::string& text : {std::string("from the viewer \xC3\xA9"), std::string(300000, 'q')}) {
        SCOPED_TRACE(text.size());
        ASSERT_TRUE(clipboard.set_text(text));
        std::string pasted;
        for (int i = 0; i < 50 && pasted != text; ++i) {
            window->send("paste");
            const auto line = window->wait_for("clipboard ", 3s);
            pasted = line ? test::from_hex(line->substr(10)) : "";
            if (pasted != text) std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(pasted.size(), text.size());
        EXPECT_TRUE(pasted == text);
        EXPECT_EQ(clipboard.get_text(), text) << "our own text reads back";
    }
}

// The access prompt is a Wayland client on the desktop, run as its user:
// it takes the keyboard from the window, and Return answers with its
// default, No.
TEST_F(WaylandBackend, ThePromptShowsOnTheDesktopAndTakesTheKeyboard) {
    // The installed backend looks for the prompt beside the agent; here it
    // is in the build's agent folder.
    const MutterStack& stack = *desktop().stack;
    wayland::WaylandSessions sessions(ORVANE_PROMPT_BIN, stack.environment(), stack.user());
    EXPECT_EQ(sessions.process_session_id(), 1u);
    EXPECT_EQ(sessions.active_sessions(), std::vector<SessionId>{1});
    if (::geteuid() == 0) {
        EXPECT_EQ(sessions.session_user(1), "nobody");
    }
    ASSERT_EQ(sessions.setup_problem(), "");

    int answer = 0;
    std::jthread asking([&] { answer = sessions.send_message(1, "Incoming connection", "Allow 203.0.113.9?", 10); });
    // Its buttons take keys one second after it shows.
    std::this_thread::sleep_for(2500ms);
    current().input->keybd_event(0x0D, 0, 0);
    current().input->keybd_event(0x0D, 0, KEYUP);
    asking.join();
    EXPECT_EQ(answer, ANSWER_NO);
    EXPECT_FALSE(window->wait_for("key " + std::to_string(0x01000004), 300ms)) << "Return reached the window";
}

}  // namespace
}  // namespace orvane::platform

namespace orvane::platform {
namespace {

// A session bus where no compositor offers mutter's interfaces, and a
// Wayland socket of this program's: the backend says which compositor it
// found and what is supported, and installs nothing.
TEST(WaylandBackendChoice, ACompositorWithoutMuttersInterfacesIsNamedAndRefused) {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no dbus-daemon on this machine";
    char dir[] = "/tmp/orvane-no-mutter-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    const std::string runtime = dir;
    const std::string bus = runtime + "/bus";
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    auto daemon = std::make_unique<test::GroupProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus},
        std::vector<std::string>{"PATH=/usr/bin:/bin"}, std::nullopt, null, null, null);
    ::close(null);
    // This program stands for the compositor behind the Wayland socket.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string socket_path = runtime + "/wayland-other";
    std::strcpy(addr.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    for (int i = 0; i < 100 && !std::filesystem::exists(bus); ++i) std::this_thread::sleep_for(20ms);

    install(Platform{});
    std::string refusal;
    try {
        install_for({"wayland", "wayland-other", "", runtime, "unix:path=" + bus});
    } catch (const std::runtime_error& e) {
        refusal = e.what();
    }
    std::ifstream comm("/proc/self/comm");
    std::string self;
    std::getline(comm, self);
    EXPECT_EQ(refusal, "the compositor " + self +
                           " offers neither of org.gnome.Mutter.RemoteDesktop and org.gnome.Mutter.ScreenCast on "
                           "the session bus; Wayland desktops are supported under GNOME (mutter), other desktops "
                           "in an X11 session");
    EXPECT_FALSE(current().make_capturer);

    // Where mutter refuses sessions (or is away), the backend's parts say
    // "not now" and try again later instead of failing for good.
    auto desktop = std::make_shared<wayland::MutterDesktop>(
        wayland::DesktopAddress{"unix:path=" + bus, runtime, std::nullopt}, 200ms);
    wayland::WaylandCapturer capturer(desktop);
    BgraPicture picture;
    EXPECT_EQ(capturer.capture(picture), CaptureResult::failed);
    EXPECT_TRUE(capturer.monitors().empty());
    wayland::WaylandInput input(desktop);
    input.set_cursor_pos(10, 10);
    input.keybd_event(0x41, 0, 0);
    EXPECT_EQ(input.get_async_key_state(0x41), 0) << "a key that went nowhere is not down";
    wayland::WaylandClipboard clipboard(desktop);
    EXPECT_THROW(clipboard.get_text(), ClipboardError);
    EXPECT_FALSE(clipboard.set_text("x"));
    ::close(listener);
    daemon.reset();
    std::filesystem::remove_all(runtime);
}

}  // namespace
}  // namespace orvane::platform
