// Input injection and key state, in the terms of the Windows input calls
// that the agent's portable input code is written against.
//
// Called from the session runner thread (events) and at session start/end;
// one thread at a time per session. Results are not reported: injection is
// fire-and-forget, as on Windows.
#pragma once

#include <cstdint>

namespace orvane::platform {

// mouse_event flags
inline constexpr std::uint32_t LEFTDOWN = 0x0002;
inline constexpr std::uint32_t LEFTUP = 0x0004;
inline constexpr std::uint32_t RIGHTDOWN = 0x0008;
inline constexpr std::uint32_t RIGHTUP = 0x0010;
inline constexpr std::uint32_t MIDDLEDOWN = 0x0020;
inline constexpr std::uint32_t MIDDLEUP = 0x0040;
inline constexpr std::uint32_t WHEEL = 0x0800;

// keybd_event flags
inline constexpr std::uint32_t EXTENDED = 0x0001;
inline constexpr std::uint32_t KEYUP = 0x0002;

class InputInjector {
public:
    virtual ~InputInjector() = default;
    // Moves the pointer to a point in virtual-screen pixels.
    virtual void set_cursor_pos(int x, int y) = 0;
    // One mouse action: button flags, or WHEEL with `data` = signed rotation
    // (120 per notch).
    virtual void mouse_event(std::uint32_t flags, int dx, int dy, int data) = 0;
    // One key press or release of a Windows virtual-key code (0..255).
    virtual void keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags) = 0;
    // Bit 0x8000 set while the key is down.
    virtual std::uint16_t get_async_key_state(int vk) = 0;
};

}  // namespace orvane::platform
