// Virtual keys and keysyms, both ways.
#include <gtest/gtest.h>

#include "orvane/keymap.h"

namespace orvane {
namespace {

TEST(Keymap, VirtualKeysToKeysyms) {
    struct Case {
        int vk;
        std::uint32_t keysym;
    };
    const Case cases[] = {
        {'A', 'a'},      {'Z', 'z'},      {'0', '0'},      {0x0D, 0xFF0D},  {0x70, 0xFFBE},  // F1
        {0x87, 0xFFD5},  // F24
        {0x25, 0xFF51},  {0x2E, 0xFFFF},  {0x60, 0xFFB0},  {0x6F, 0xFFAF},  {0xA1, 0xFFE2},
        {0xA5, 0xFFEA},  {0xBA, ';'},     {0xDE, '\''},    {0xC0, '`'},     {0x5B, 0xFFEB},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vk_to_keysym(c.vk), c.keysym) << c.vk;
        EXPECT_EQ(keysym_to_vk(c.keysym), c.vk == 0x10 ? 0xA0 : c.vk) << c.vk;
    }
    for (const int unmapped : {0x00, 0x07, 0xFF, 421})
        EXPECT_FALSE(vk_to_keysym(unmapped)) << unmapped;
}

TEST(Keymap, KeysymsToVirtualKeys) {
    struct Case {
        std::uint32_t keysym;
        int vk;
    };
    const Case cases[] = {
        {'Q', 'Q'},     {'q', 'Q'},     {'!', '1'},     {'?', 0xBF},    {'"', 0xDE},
        {'_', 0xBD},    {'{', 0xDB},    {0xFFE1, 0xA0}, {0xFFE3, 0xA2}, {0xFF8D, 0x0D},
        {0xFF61, 0x2C}, {0xFE20, 0x09}, {0xFF95, 0x24}, {0xFF9D, 0x0C}, {0xFF9E, 0x2D},
    };
    for (const auto& c : cases) EXPECT_EQ(keysym_to_vk(c.keysym), c.vk) << c.keysym;
    EXPECT_FALSE(keysym_to_vk(0x20AC));  // € has no key on a US layout
}

}  // namespace
}  // namespace orvane
