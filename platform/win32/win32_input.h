// Input injection with the Win32 calls of the same names: SetCursorPos,
// mouse_event, keybd_event, GetAsyncKeyState. Events go to the desktop the
// calling thread is attached to (see sync_desktop).
//
// Called from each session's runner thread; several sessions may inject at
// once. The calls are thread-safe and the object holds no state, so no lock.
#pragma once

#include "orvane/platform/input.h"

namespace orvane::platform::win32 {

class Win32Input : public InputInjector {
public:
    void set_cursor_pos(int x, int y) override;
    void mouse_event(std::uint32_t flags, int dx, int dy, int data) override;
    void keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags) override;
    std::uint16_t get_async_key_state(int vk) override;
};

}  // namespace orvane::platform::win32
