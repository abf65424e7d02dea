#include "win32_input.h"

#include "win32_api.h"

namespace orvane::platform::win32 {

// The interface's flags are the Win32 values, passed through unchanged.
static_assert(LEFTDOWN == MOUSEEVENTF_LEFTDOWN && LEFTUP == MOUSEEVENTF_LEFTUP);
static_assert(RIGHTDOWN == MOUSEEVENTF_RIGHTDOWN && RIGHTUP == MOUSEEVENTF_RIGHTUP);
static_assert(MIDDLEDOWN == MOUSEEVENTF_MIDDLEDOWN && MIDDLEUP == MOUSEEVENTF_MIDDLEUP);
static_assert(WHEEL == MOUSEEVENTF_WHEEL);
static_assert(EXTENDED == KEYEVENTF_EXTENDEDKEY && KEYUP == KEYEVENTF_KEYUP);

// Results are ignored: injection is fire-and-forget.

void Win32Input::set_cursor_pos(int x, int y) { ::SetCursorPos(x, y); }

void Win32Input::mouse_event(std::uint32_t flags, int dx, int dy, int data) {
    // A negative wheel rotation travels as its two's complement in a DWORD.
    ::mouse_event(flags, static_cast<DWORD>(dx), static_cast<DWORD>(dy), static_cast<DWORD>(data), 0);
}

void Win32Input::keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags) {
    ::keybd_event(vk, scan, flags, 0);
}

std::uint16_t Win32Input::get_async_key_state(int vk) {
    return static_cast<std::uint16_t>(::GetAsyncKeyState(vk));
}

}  // namespace orvane::platform::win32
