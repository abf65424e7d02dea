// Input through the remote-desktop session: the pointer placed on the
// screen cast's stream, evdev buttons and keys, wheel steps. The compositor
// cannot be asked which keys are down, so the state of the keys this
// injector pressed is kept here.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "mutter_desktop.h"
#include "orvane/platform/input.h"

namespace orvane::platform::wayland {

class WaylandInput : public InputInjector {
public:
    explicit WaylandInput(std::shared_ptr<MutterDesktop> desktop);
    ~WaylandInput() override;  // releases the keys still down

    void set_cursor_pos(int x, int y) override;
    void mouse_event(std::uint32_t flags, int dx, int dy, int data) override;
    void keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags) override;
    std::uint16_t get_async_key_state(int vk) override;

private:
    std::shared_ptr<MutterDesktop> desktop_;
    std::mutex mutex_;
    std::shared_ptr<LiveDesktop> pressed_on_;  // the session the keys below went to
    std::set<unsigned> down_;
    std::int64_t wheel_ = 0;  // rotation not yet turned into steps, |wheel_| < 120
};

}  // namespace orvane::platform::wayland
