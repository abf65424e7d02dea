// Windows virtual-key codes as Linux evdev key codes, the keys of a US
// keyboard by position: a compositor turns them into characters through
// its own layout, as it does for a keyboard plugged in.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace orvane::platform::wayland {

// The key of `vk`; `extended` picks the right-hand Ctrl and Alt and the
// keypad's Enter, as the extended flag does on Windows. nullopt for codes
// without a key.
std::optional<unsigned> vk_to_evdev(int vk, bool extended);

// The keys whose being down makes `vk` down: both Shift keys for VK_SHIFT,
// and so on; the one key otherwise.
std::vector<unsigned> evdev_keys_of(int vk);

}  // namespace orvane::platform::wayland
