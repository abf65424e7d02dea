#include "x11_input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "orvane/keymap.h"
#include "x11_display.h"

namespace orvane::platform::x11 {

namespace {

constexpr int WHEEL_DELTA = 120;
// Clicks one wheel event may make at most: a viewer asking for millions
// would otherwise hold every session's input for minutes.
constexpr std::int64_t MAX_WHEEL_CLICKS = 100;
constexpr unsigned BUTTON_UP = 4, BUTTON_DOWN = 5;  // X's wheel buttons

struct ButtonFlag {
    std::uint32_t flag;
    unsigned button;
    bool press;
};
// In the order Windows applies the flags of one call.
constexpr ButtonFlag BUTTON_FLAGS[] = {
    {LEFTDOWN, 1, true},  {LEFTUP, 1, false},   {RIGHTDOWN, 3, true},
    {RIGHTUP, 3, false},  {MIDDLEDOWN, 2, true}, {MIDDLEUP, 2, false},
};

// The keysyms whose keys count for a virtual key's state: the generic
// modifiers stand for both their left and right keys.
std::vector<KeySym> state_keysyms(int vk) {
    switch (vk) {
        case 0x10: return {XK_Shift_L, XK_Shift_R};
        case 0x11: return {XK_Control_L, XK_Control_R};
        case 0x12: return {XK_Alt_L, XK_Alt_R};
        default: break;
    }
    if (const auto ks = orvane::vk_to_keysym(vk)) return {static_cast<KeySym>(*ks)};
    return {};
}

}  // namespace

struct X11Input::State {
    std::string name;
    DisplayPtr dpy;
    std::int64_t wheel = 0;  // rotation not yet turned into clicks, |wheel| < 120
    // Keysyms the server's keymap lacks, bound to a spare keycode while
    // their key is down; the keycode is unbound again on release.
    std::map<KeySym, KeyCode> borrowed;

    // The connection, opened again after a failure; null when unreachable.
    Display* display();
    KeyCode borrow(KeySym ks);
    void give_back(KeySym ks);
};

Display* X11Input::State::display() {
    if (dpy && !connection_alive(dpy.get())) {
        dpy.reset();
        borrowed.clear();  // the server's keymap is out of reach anyway
    }
    if (!dpy) {
        dpy = open_display(name);
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        if (dpy && !XTestQueryExtension(dpy.get(), &event_base, &error_base, &major, &minor)) dpy.reset();
        if (!dpy) return nullptr;
    }
    // Nobody else reads this connection's events: keep Xlib's copy of the
    // keymap current (our own rebinding changes it too) and the queue empty.
    while (XPending(dpy.get()) > 0) {
        XEvent ev;
        XNextEvent(dpy.get(), &ev);
        if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
    }
    take_error(dpy.get());  // injection is fire-and-forget: stale errors do not matter
    return dpy.get();
}

KeyCode X11Input::State::borrow(KeySym ks) {
    if (auto it = borrowed.find(ks); it != borrowed.end()) return it->second;
    Display* d = dpy.get();
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
    if (!map) return 0;
    KeyCode spare = 0;
    // From the top: high keycodes are the ones keyboards leave unused.
    for (int code = max; code >= min && !spare; --code) {
        bool empty = true;
        for (int i = 0; i < per && empty; ++i) empty = map[(code - min) * per + i] == NoSymbol;
        bool taken = false;
        for (const auto& [sym, c] : borrowed) taken = taken || c == code;
        if (empty && !taken) spare = static_cast<KeyCode>(code);
    }
    XFree(map);
    if (!spare) return 0;
    XChangeKeyboardMapping(d, spare, 1, &ks, 1);
    // Clients learn the new binding from MappingNotify, which the server
    // sends before it handles our key event.
    XSync(d, False);
    borrowed[ks] = spare;
    return spare;
}

void X11Input::State::give_back(KeySym ks) {
    auto it = borrowed.find(ks);
    if (it == borrowed.end()) return;
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(dpy.get(), it->second, 1, &none, 1);
    borrowed.erase(it);
}

X11Input::X11Input(const std::string& display_name) : state_(std::make_unique<State>()) {
    state_->name = display_name;
    std::lock_guard lock(mutex_);
    state_->display();
}

X11Input::~X11Input() {
    std::lock_guard lock(mutex_);
    // Release keys still down on borrowed keycodes and restore the keymap.
    if (state_->dpy && connection_alive(state_->dpy.get())) {
        while (!state_->borrowed.empty()) {
            const auto [ks, code] = *state_->borrowed.begin();
            XTestFakeKeyEvent(state_->dpy.get(), code, False, CurrentTime);
            state_->give_back(ks);
        }
        XSync(state_->dpy.get(), False);
    }
}

void X11Input::set_cursor_pos(int x, int y) {
    std::lock_guard lock(mutex_);
    Display* d = state_->display();
    if (!d) return;
    // The protocol carries 16-bit positions; off-screen points stop at the
    // edge, as they do on Windows, instead of wrapping around.
    const int screen = DefaultScreen(d);
    x = std::clamp(x, 0, std::max(0, DisplayWidth(d, screen) - 1));
    y = std::clamp(y, 0, std::max(0, DisplayHeight(d, screen) - 1));
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);  // -1: the pointer's screen
    XFlush(d);
}

void X11Input::mouse_event(std::uint32_t flags, int /*dx*/, int /*dy*/, int data) {
    std::lock_guard lock(mutex_);
    Display* d = state_->display();
    if (!d) return;
    for (const auto& b : BUTTON_FLAGS)
        if (flags & b.flag) XTestFakeButtonEvent(d, b.button, b.press ? True : False, CurrentTime);
    if (flags & WHEEL) {
        // One click per 120 units; finer wheels send less per event, and
        // what is left over counts towards the next click.
        state_->wheel += data;
        const std::int64_t clicks = state_->wheel / WHEEL_DELTA;  // toward zero: the rest keeps its sign
        state_->wheel -= clicks * WHEEL_DELTA;
        const unsigned button = clicks > 0 ? BUTTON_UP : BUTTON_DOWN;
        for (std::int64_t i = std::min(std::abs(clicks), MAX_WHEEL_CLICKS); i > 0; --i) {
            XTestFakeButtonEvent(d, button, True, CurrentTime);
            XTestFakeButtonEvent(d, button, False, CurrentTime);
        }
    }
    XFlush(d);
}

// The virtual key decides the key; the scan code and the extended flag add
// nothing on X, where the keysym already names the exact key.
void X11Input::keybd_event(std::uint8_t vk, std::uint8_t /*scan*/, std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    Display* d = state_->display();
    if (!d) return;
    const auto sym = orvane::vk_to_keysym(vk);
    if (!sym) return;
    const KeySym ks = *sym;
    const bool up = flags & KEYUP;
    KeyCode code = state_->borrowed.contains(ks) ? state_->borrowed[ks] : XKeysymToKeycode(d, ks);
    // Keypad digits sit on their key's Num Lock level: pressed as that key
    // they would move the cursor when Num Lock is off. A key of their own
    // types the digit either way, as the virtual key does on Windows.
    if (code && !up && IsKeypadKey(ks) && XkbKeycodeToKeysym(d, code, 0, 0) != ks) code = state_->borrow(ks);
    if (!code && !up) code = state_->borrow(ks);
    if (!code) return;
    XTestFakeKeyEvent(d, code, up ? False : True, CurrentTime);
    if (up) state_->give_back(ks);
    XFlush(d);
}

std::uint16_t X11Input::get_async_key_state(int vk) {
    std::lock_guard lock(mutex_);
    Display* d = state_->display();
    if (!d) return 0;
    char keys[32] = {};
    XQueryKeymap(d, keys);
    for (const KeySym ks : state_keysyms(vk)) {
        const auto it = state_->borrowed.find(ks);
        const KeyCode code = it != state_->borrowed.end() ? it->second : XKeysymToKeycode(d, ks);
        if (code && (keys[code / 8] & (1 << (code % 8)))) return 0x8000;
    }
    return 0;
}

}  // namespace orvane::platform::x11
