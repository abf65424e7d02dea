// Key events to Windows virtual-key codes, so the agent receives the same
// codes from every viewer platform. On X11 the event's keysym decides (left
// and right modifiers stay apart); without one, Qt's key code.
#pragma once

#include <cstdint>

class QKeyEvent;

namespace orvane::viewer {

// 0 for keys that have no virtual-key code.
int vk_of(std::uint32_t native_keysym, int qt_key);
int vk_of(const QKeyEvent& event);

}  // namespace orvane::viewer
