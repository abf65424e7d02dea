// Windows virtual-key codes and X11 keysyms, both ways: the agent injects a
// viewer's virtual key as a keysym, and a viewer on X11 turns keysyms into
// virtual keys. Covers letters, digits, F1-F24, navigation and editing keys,
// the numeric pad, left and right modifiers and US-layout punctuation.
#pragma once

#include <cstdint>
#include <optional>

namespace orvane {

// The keysym a virtual key produces without modifiers (letters map to the
// lower-case keysym); nullopt for codes without a key.
std::optional<std::uint32_t> vk_to_keysym(int vk);

// The virtual key of a keysym; upper- and lower-case letters and the
// shifted punctuation of a US layout map to their key's code.
std::optional<int> keysym_to_vk(std::uint32_t keysym);

}  // namespace orvane
