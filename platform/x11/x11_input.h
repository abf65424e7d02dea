// Input injection through XTest on one X connection of its own.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "orvane/platform/input.h"

namespace orvane::platform::x11 {

class X11Input : public InputInjector {
public:
    explicit X11Input(const std::string& display_name);
    ~X11Input() override;

    void set_cursor_pos(int x, int y) override;
    void mouse_event(std::uint32_t flags, int dx, int dy, int data) override;
    void keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags) override;
    std::uint16_t get_async_key_state(int vk) override;

private:
    struct State;
    std::mutex mutex_;  // one caller at a time on the connection
    std::unique_ptr<State> state_;
};

}  // namespace orvane::platform::x11
