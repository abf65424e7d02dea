// Injected input as other X clients see it: xdotool for the pointer, a
// window of the test's own for buttons, wheel and typed keys.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/keymap.h"
#include "x11_input.h"
#include "x11_test_util.h"
#include "xvfb.h"

namespace orvane::platform::x11 {
namespace {

using test::EventWindow;
using test::run_on_display;
using test::Xvfb;

constexpr std::uint8_t VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_1 = 0x31,
                       VK_A = 0x41, VK_NUMPAD1 = 0x61, VK_DECIMAL = 0x6E, VK_LSHIFT = 0xA0, VK_RSHIFT = 0xA1,
                       VK_LCONTROL = 0xA2;

class X11InputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<Xvfb>(); }
    static void TearDownTestSuite() { server.reset(); }
    static std::unique_ptr<Xvfb> server;

    // A window over the whole screen that records pointer and key events.
    std::unique_ptr<EventWindow> full_screen_window() {
        auto w = std::make_unique<EventWindow>(server->name(), 0, 0, 1920, 1080,
                                               ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask);
        w->focus();
        return w;
    }
};
std::unique_ptr<Xvfb> X11InputTest::server;

std::optional<std::pair<int, int>> pointer_seen_by_xdotool(const std::string& display) {
    const auto r = run_on_display(display, {"xdotool", "getmouselocation"});
    int x = -1, y = -1;
    if (r.exit_code != 0 || std::sscanf(r.out.c_str(), "x:%d y:%d", &x, &y) != 2) return std::nullopt;
    return std::make_pair(x, y);
}

TEST_F(X11InputTest, PointerGoesWhereXdotoolSeesIt) {
    X11Input input(server->name());
    for (const auto& [x, y] : {std::pair{960, 540}, {0, 0}, {1919, 1079}, {17, 1000}}) {
        input.set_cursor_pos(x, y);
        EXPECT_EQ(pointer_seen_by_xdotool(server->name()), std::make_pair(x, y)) << x << "," << y;
    }
    // Off-screen points stop at the edge; 16-bit wrap-around would put
    // 70000 at 4464.
    input.set_cursor_pos(70000, -20);
    EXPECT_EQ(pointer_seen_by_xdotool(server->name()), std::make_pair(1919, 0));
}

TEST_F(X11InputTest, ButtonsArriveAtThePointer) {
    struct Case {
        std::uint32_t down, up;
        unsigned button;
    };
    const Case cases[] = {{LEFTDOWN, LEFTUP, 1}, {MIDDLEDOWN, MIDDLEUP, 2}, {RIGHTDOWN, RIGHTUP, 3}};
    auto window = full_screen_window();
    X11Input input(server->name());
    int x = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        x += 111;
        input.set_cursor_pos(x, 222);
        input.mouse_event(c.down, 0, 0, 0);
        input.mouse_event(c.up, 0, 0, 0);
        window->events.clear();
        ASSERT_TRUE(window->wait_for([](const XEvent& ev) { return ev.type == ButtonRelease; }));
        ASSERT_EQ(window->events.size(), 2u);
        const XButtonEvent& press = window->events[0].xbutton;
        EXPECT_EQ(press.type, ButtonPress);
        EXPECT_EQ(press.button, c.button);
        EXPECT_EQ(press.x_root, x);
        EXPECT_EQ(press.y_root, 222);
        EXPECT_EQ(window->events[1].xbutton.button, c.button);
    }
}

TEST_F(X11InputTest, WheelClicksOncePer120UnitsCarryingTheRest) {
    struct Case {
        std::vector<int> data;
        std::vector<unsigned> buttons;  // 4 is away from the user, 5 towards
    };
    const Case cases[] = {
        {{120}, {4}},        {{-120}, {5}},           {{360}, {4, 4, 4}}, {{60, 60}, {4}},
        {{60}, {}},          {{100, -100, -120}, {5}}, {{-60, -60, 90}, {5}}, {{-250}, {5, 5}},
        {{2147483647}, std::vector<unsigned>(100, 4)},  // a hundred clicks at most per event
    };
    auto window = full_screen_window();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.data));
        X11Input input(server->name());
        window->events.clear();
        for (const int d : c.data) input.mouse_event(WHEEL, 0, 0, d);
        // A middle click behind the wheel: once it arrives, every click the
        // wheel made has arrived too.
        input.mouse_event(MIDDLEDOWN | MIDDLEUP, 0, 0, 0);
        ASSERT_TRUE(window->wait_for(
            [](const XEvent& ev) { return ev.type == ButtonRelease && ev.xbutton.button == 2; }));
        std::vector<unsigned> wheel;
        for (const auto& ev : window->events)
            if (ev.type == ButtonPress && ev.xbutton.button != 2) wheel.push_back(ev.xbutton.button);
        EXPECT_EQ(wheel, c.buttons);
    }
}

// The keysyms a client reads from the key presses it receives, modifiers
// applied and modifier keys left out.
std::vector<std::string> typed(const std::vector<XEvent>& events) {
    std::vector<std::string> out;
    for (auto ev : events) {
        if (ev.type != KeyPress) continue;
        char text[16];
        KeySym ks = NoSymbol;
        XLookupString(&ev.xkey, text, sizeof text, &ks, nullptr);
        if (!IsModifierKey(ks)) out.emplace_back(XKeysymToString(ks));
    }
    return out;
}

TEST_F(X11InputTest, KeysTypeWhatTheirVirtualKeyMeans) {
    struct Key {
        std::uint8_t vk;
        bool up;
    };
    struct Case {
        std::vector<Key> keys;
        std::vector<std::string> typed;
    };
    const Case cases[] = {
        {{{VK_A, false}, {VK_A, true}}, {"a"}},
        {{{VK_SHIFT, false}, {VK_A, false}, {VK_A, true}, {VK_SHIFT, true}}, {"A"}},
        {{{VK_SHIFT, false}, {VK_1, false}, {VK_1, true}, {VK_SHIFT, true}}, {"exclam"}},
        {{{VK_RETURN, false}, {VK_RETURN, true}}, {"Return"}},
        {{{VK_1, false}, {VK_1, true}, {VK_RETURN, false}, {VK_RETURN, true}}, {"1", "Return"}},
    };
    auto window = full_screen_window();
    X11Input input(server->name());
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.typed));
        window->events.clear();
        for (const auto& k : c.keys) input.keybd_event(k.vk, 0, k.up ? KEYUP : 0);
        const auto releases = std::count_if(c.keys.begin(), c.keys.end(), [](const Key& k) { return k.up; });
        long seen = 0;
        ASSERT_TRUE(window->wait_for([&](const XEvent& ev) { return ev.type == KeyRelease && ++seen == releases; }));
        EXPECT_EQ(typed(window->events), c.typed);
    }
}

TEST_F(X11InputTest, KeyStateFollowsKeysHeldByAnotherClient) {
    struct Case {
        KeySym held;
        int vk;
        bool down;
    };
    const Case cases[] = {
        {XK_a, VK_A, true},           {XK_Shift_R, VK_SHIFT, true},   {XK_Shift_R, VK_RSHIFT, true},
        {XK_Shift_R, VK_LSHIFT, false}, {XK_Control_R, VK_CONTROL, true}, {XK_Alt_L, VK_MENU, true},
        {XK_Return, VK_A, false},
    };
    // The other client holds keys through XTest on a connection of its own.
    auto other = test::connect(server->name());
    X11Input input(server->name());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(XKeysymToString(c.held)) + " vk " + std::to_string(c.vk));
        const KeyCode code = XKeysymToKeycode(other.get(), c.held);
        ASSERT_NE(code, 0);
        XTestFakeKeyEvent(other.get(), code, True, CurrentTime);
        XSync(other.get(), False);
        EXPECT_EQ(input.get_async_key_state(c.vk), c.down ? 0x8000 : 0);
        XTestFakeKeyEvent(other.get(), code, False, CurrentTime);
        XSync(other.get(), False);
        EXPECT_EQ(input.get_async_key_state(c.vk), 0);
    }
}

bool key_down_on_server(Display* dpy, KeySym ks) {
    char keys[32];
    XQueryKeymap(dpy, keys);
    const KeyCode code = XKeysymToKeycode(dpy, ks);
    return code && (keys[code / 8] & (1 << (code % 8)));
}

TEST_F(X11InputTest, InjectedKeyStaysDownUntilReleased) {
    auto dpy = test::connect(server->name());
    X11Input input(server->name());
    input.keybd_event(VK_CONTROL, 0, 0);
    EXPECT_TRUE(test::eventually([&] { return key_down_on_server(dpy.get(), XK_Control_L); }));
    EXPECT_EQ(input.get_async_key_state(VK_CONTROL), 0x8000);
    EXPECT_EQ(input.get_async_key_state(VK_LCONTROL), 0x8000);
    input.keybd_event(VK_CONTROL, 0, KEYUP);
    EXPECT_TRUE(test::eventually([&] { return !key_down_on_server(dpy.get(), XK_Control_L); }));
    EXPECT_EQ(input.get_async_key_state(VK_CONTROL), 0);
}

// A virtual key whose keysym no key of this server's keymap produces.
std::optional<std::uint8_t> vk_missing_from_keymap(Display* dpy) {
    for (int vk = 1; vk < 256; ++vk) {
        const auto ks = orvane::vk_to_keysym(vk);
        if (ks && XKeysymToKeycode(dpy, *ks) == 0) return static_cast<std::uint8_t>(vk);
    }
    return std::nullopt;
}

// Keypad digits are digits whether Num Lock is on or not; here it is off,
// where the keypad's own keys would move the cursor.
TEST_F(X11InputTest, KeypadDigitsTypeDigitsWithNumLockOff) {
    auto window = full_screen_window();
    X11Input input(server->name());
    for (const auto& [vk, expected] : {std::pair{VK_NUMPAD1, KeySym{XK_KP_1}}, {VK_DECIMAL, KeySym{XK_KP_Decimal}}}) {
        window->events.clear();
        input.keybd_event(vk, 0, 0);
        ASSERT_TRUE(window->wait_for([](const XEvent& ev) { return ev.type == KeyPress; }));
        XEvent press = window->events.back();
        char text[8];
        KeySym typed = NoSymbol;
        XLookupString(&press.xkey, text, sizeof text, &typed, nullptr);
        EXPECT_EQ(typed, expected) << XKeysymToString(expected);
        input.keybd_event(vk, 0, KEYUP);
        ASSERT_TRUE(window->wait_for([](const XEvent& ev) { return ev.type == KeyRelease; }));
    }
}

TEST_F(X11InputTest, KeyMissingFromTheKeymapIsBoundOnlyWhileDown) {
    auto window = full_screen_window();
    const auto vk = vk_missing_from_keymap(window->display());
    if (!vk) GTEST_SKIP() << "this server's keymap has every key";
    const KeySym ks = *orvane::vk_to_keysym(*vk);
    SCOPED_TRACE(XKeysymToString(ks));
    X11Input input(server->name());

    input.keybd_event(*vk, 0, 0);
    ASSERT_TRUE(window->wait_for([](const XEvent& ev) { return ev.type == KeyPress; }));
    XEvent press = window->events.back();
    EXPECT_EQ(XLookupKeysym(&press.xkey, 0), ks) << "keycode " << press.xkey.keycode;
    EXPECT_EQ(input.get_async_key_state(*vk), 0x8000);

    input.keybd_event(*vk, 0, KEYUP);
    ASSERT_TRUE(window->wait_for([](const XEvent& ev) { return ev.type == KeyRelease; }));
    EXPECT_EQ(input.get_async_key_state(*vk), 0);
    // The spare key is unbound again.
    EXPECT_TRUE(test::eventually([&] {
        window->wait_for([](const XEvent&) { return false; }, std::chrono::milliseconds(20));
        return XKeysymToKeycode(window->display(), ks) == 0;
    }));
}

}  // namespace
}  // namespace orvane::platform::x11
