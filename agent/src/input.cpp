#include "orvane/agent/input.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "orvane/errors.h"
#include "orvane/platform/platform.h"

namespace orvane::agent {

namespace {

using platform::DesktopHandle;

// Viewer button number -> (down flag, up flag); other numbers are button 1.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 3> BUTTONS = {{
    {platform::LEFTDOWN, platform::LEFTUP},      // 1
    {platform::MIDDLEDOWN, platform::MIDDLEUP},  // 2
    {platform::RIGHTDOWN, platform::RIGHTUP},    // 3
}};

// Virtual-key codes injected with the EXTENDED flag.
constexpr std::array<std::uint8_t, 16> EXTENDED_VKS = {
    0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,  // page up/down, end, home, arrows
    0x2D, 0x2E, 0x5B, 0x5C, 0x6F, 0x90, 0xA3, 0xA5,  // insert, delete, wins, divide, numlock, right ctrl/alt
};

// Released by release_modifiers, in this order.
constexpr std::array<std::uint8_t, 11> MODIFIER_VKS = {
    0x10, 0x11, 0x12, 0x5B, 0x5C, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5,
};

bool is_extended(std::uint8_t vk) {
    return std::find(EXTENDED_VKS.begin(), EXTENDED_VKS.end(), vk) != EXTENDED_VKS.end();
}

// The desktop this thread is attached to. The handle stays open while it is
// the current one; it is closed only when a newer attachment replaces it.
struct DesktopRecord {
    std::optional<std::string> desk;
    std::optional<DesktopHandle> handle;
};
thread_local DesktopRecord record;

double number(const nlohmann::json& event, const char* key) {
    const auto it = event.find(key);
    if (it == event.end()) throw ValueError(std::string("input event without \"") + key + "\"");
    if (!it->is_number()) throw ValueError(std::string("input field \"") + key + "\" is not a number");
    return it->get<double>();
}

// Truncation toward zero, clamped so that absurd values cannot overflow.
long long whole(double v) { return static_cast<long long>(std::trunc(std::clamp(v, -1e15, 1e15))); }

int to_int(long long v) {
    return static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// Screen point of a fraction of the picture: 0 is the left/top edge, 1 the
// right/bottom edge (left + width) of the rectangle shown.
std::pair<int, int> map_point(const nlohmann::json& event, const platform::MonitorRect& shown) {
    const double x = number(event, "x");
    const double y = number(event, "y");
    return {to_int(shown.left + whole(x * shown.width)), to_int(shown.top + whole(y * shown.height))};
}

std::pair<std::uint32_t, std::uint32_t> button_flags(const nlohmann::json& event) {
    const auto it = event.find("b");
    if (it != event.end() && it->is_number()) {
        const double b = it->get<double>();
        for (std::size_t i = 0; i < BUTTONS.size(); ++i)
            if (b == static_cast<double>(i + 1)) return BUTTONS[i];
    }
    return BUTTONS[0];
}

void inject_key(platform::InputInjector& input, const nlohmann::json& event, std::uint32_t extra_flags) {
    // Two's complement masking, so -1 gives 0xFF like any whole number would.
    const auto vk = static_cast<std::uint8_t>(static_cast<unsigned long long>(whole(number(event, "vk"))) & 0xFF);
    const std::uint32_t flags = (is_extended(vk) ? platform::EXTENDED : 0) | extra_flags;
    input.keybd_event(vk, 0, flags);
}

}  // namespace

bool sync_desktop(const platform::Platform& platform) {
    const auto desktops = platform.desktops;
    const std::optional<DesktopHandle> opened = desktops->open_input_desktop();
    if (!opened) return false;
    const std::string name = desktops->desktop_name(*opened);
    if (record.desk == name) {
        desktops->close_desktop(*opened);
        return false;
    }
    if (!desktops->set_thread_desktop(*opened)) {
        desktops->close_desktop(*opened);  // desk unchanged: the next call tries again
        return false;
    }
    const std::optional<DesktopHandle> previous = std::exchange(record.handle, opened);
    record.desk = name;
    if (previous) desktops->close_desktop(*previous);
    return true;
}

void forget_desktop() { record.desk.reset(); }

void release_modifiers(const platform::Platform& platform) {
    sync_desktop(platform);
    auto& input = *platform.input;
    for (const std::uint8_t vk : MODIFIER_VKS)
        if (input.get_async_key_state(vk) & 0x8000)
            input.keybd_event(vk, 0, platform::KEYUP | (is_extended(vk) ? platform::EXTENDED : 0));
}

void handle_input(const platform::Platform& platform, const nlohmann::json& event, const platform::MonitorRect& shown) {
    sync_desktop(platform);
    const auto t = event.find("t");
    if (t == event.end() || !t->is_string()) return;
    const std::string& kind = t->get_ref<const std::string&>();
    auto& input = *platform.input;

    if (kind == "move" || kind == "down" || kind == "up") {
        const auto [x, y] = map_point(event, shown);
        if (kind == "move") {
            input.set_cursor_pos(x, y);
            return;
        }
        const auto [down, up] = button_flags(event);
        input.set_cursor_pos(x, y);
        input.mouse_event(kind == "down" ? down : up, 0, 0, 0);
    } else if (kind == "wheel") {
        input.mouse_event(platform::WHEEL, 0, 0, to_int(whole(number(event, "d"))));
    } else if (kind == "kdown") {
        inject_key(input, event, 0);
    } else if (kind == "kup") {
        inject_key(input, event, platform::KEYUP);
    } else if (kind == "release_all") {
        release_modifiers(platform);
    }
}

void make_dpi_aware(const platform::Platform& platform) { platform.desktops->make_dpi_aware(); }

}  // namespace orvane::agent
