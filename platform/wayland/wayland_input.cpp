#include "wayland_input.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cstdlib>

#include "evdev_keys.h"

namespace orvane::platform::wayland {

namespace {

constexpr int WHEEL_DELTA = 120;
// Steps one wheel event may make at most, as on X11.
constexpr std::int64_t MAX_WHEEL_STEPS = 100;
constexpr unsigned VERTICAL_AXIS = 0;

struct ButtonFlag {
    std::uint32_t flag;
    int button;
    bool press;
};
// In the order Windows applies the flags of one call.
constexpr ButtonFlag BUTTON_FLAGS[] = {
    {LEFTDOWN, BTN_LEFT, true},     {LEFTUP, BTN_LEFT, false},     {RIGHTDOWN, BTN_RIGHT, true},
    {RIGHTUP, BTN_RIGHT, false},    {MIDDLEDOWN, BTN_MIDDLE, true}, {MIDDLEUP, BTN_MIDDLE, false},
};

}  // namespace

WaylandInput::WaylandInput(std::shared_ptr<MutterDesktop> desktop) : desktop_(std::move(desktop)) {}

WaylandInput::~WaylandInput() {
    std::lock_guard lock(mutex_);
    if (pressed_on_ && pressed_on_->alive())
        for (const unsigned key : down_) pressed_on_->session.keyboard_keycode(key, false);
}

void WaylandInput::set_cursor_pos(int x, int y) {
    const auto live = desktop_->live();
    if (!live) return;
    // Stream coordinates: the monitor's own, clamped to it as Windows stops
    // the pointer at the screen's edge.
    const MonitorRect m = live->session.monitor();
    double sx = x - m.left, sy = y - m.top;
    if (m.width > 0) sx = std::clamp(sx, 0.0, static_cast<double>(m.width - 1));
    if (m.height > 0) sy = std::clamp(sy, 0.0, static_cast<double>(m.height - 1));
    live->session.pointer_motion_absolute(sx, sy);
}

void WaylandInput::mouse_event(std::uint32_t flags, int /*dx*/, int /*dy*/, int data) {
    const auto live = desktop_->live();
    if (!live) return;
    for (const auto& b : BUTTON_FLAGS)
        if (flags & b.flag) live->session.pointer_button(b.button, b.press);
    if (flags & WHEEL) {
        std::lock_guard lock(mutex_);
        wheel_ += data;
        const std::int64_t clicks = wheel_ / WHEEL_DELTA;  // toward zero: the rest keeps its sign
        wheel_ -= clicks * WHEEL_DELTA;
        // Windows counts away from the user as positive; the compositor's
        // steps count downwards.
        const std::int64_t steps = std::clamp(clicks, -MAX_WHEEL_STEPS, MAX_WHEEL_STEPS);
        if (steps != 0) live->session.pointer_axis_discrete(VERTICAL_AXIS, static_cast<int>(-steps));
    }
}

void WaylandInput::keybd_event(std::uint8_t vk, std::uint8_t /*scan*/, std::uint32_t flags) {
    const auto key = vk_to_evdev(vk, flags & EXTENDED);
    if (!key) return;
    const auto live = desktop_->live();
    if (!live) return;
    std::lock_guard lock(mutex_);
    if (live != pressed_on_) {  // a new session has none of the old one's keys down
        down_.clear();
        pressed_on_ = live;
    }
    const bool up = flags & KEYUP;
    if (!live->session.keyboard_keycode(*key, !up)) return;
    if (up)
        down_.erase(*key);
    else
        down_.insert(*key);
}

std::uint16_t WaylandInput::get_async_key_state(int vk) {
    std::lock_guard lock(mutex_);
    for (const unsigned key : evdev_keys_of(vk))
        if (down_.contains(key)) return 0x8000;
    return 0;
}

}  // namespace orvane::platform::wayland
