#include "orvane/keymap.h"

#include <array>
#include <utility>

namespace orvane {

namespace {

struct Pair {
    int vk;
    std::uint32_t keysym;
};

// Keysym values are X11's (keysymdef.h); this file needs no X headers.
constexpr Pair KEYS[] = {
    {0x08, 0xFF08},  // BACK → BackSpace
    {0x09, 0xFF09},  // TAB
    {0x0C, 0xFF0B},  // CLEAR
    {0x0D, 0xFF0D},  // RETURN
    {0x10, 0xFFE1},  // SHIFT → Shift_L
    {0x11, 0xFFE3},  // CONTROL → Control_L
    {0x12, 0xFFE9},  // MENU → Alt_L
    {0x13, 0xFF13},  // PAUSE
    {0x14, 0xFFE5},  // CAPITAL → Caps_Lock
    {0x1B, 0xFF1B},  // ESCAPE
    {0x20, 0x0020},  // SPACE
    {0x21, 0xFF55},  // PRIOR → Page_Up
    {0x22, 0xFF56},  // NEXT → Page_Down
    {0x23, 0xFF57},  // END
    {0x24, 0xFF50},  // HOME
    {0x25, 0xFF51},  // LEFT
    {0x26, 0xFF52},  // UP
    {0x27, 0xFF53},  // RIGHT
    {0x28, 0xFF54},  // DOWN
    {0x29, 0xFF60},  // SELECT
    {0x2A, 0xFF61},  // PRINT
    {0x2B, 0xFF62},  // EXECUTE
    {0x2C, 0xFF61},  // SNAPSHOT → Print
    {0x2D, 0xFF63},  // INSERT
    {0x2E, 0xFFFF},  // DELETE
    {0x2F, 0xFF6A},  // HELP
    {0x5B, 0xFFEB},  // LWIN → Super_L
    {0x5C, 0xFFEC},  // RWIN → Super_R
    {0x5D, 0xFF67},  // APPS → Menu
    {0x60, 0xFFB0},  // NUMPAD0 … NUMPAD9
    {0x61, 0xFFB1}, {0x62, 0xFFB2}, {0x63, 0xFFB3}, {0x64, 0xFFB4},
    {0x65, 0xFFB5}, {0x66, 0xFFB6}, {0x67, 0xFFB7}, {0x68, 0xFFB8}, {0x69, 0xFFB9},
    {0x6A, 0xFFAA},  // MULTIPLY
    {0x6B, 0xFFAB},  // ADD
    {0x6C, 0xFFAC},  // SEPARATOR
    {0x6D, 0xFFAD},  // SUBTRACT
    {0x6E, 0xFFAE},  // DECIMAL
    {0x6F, 0xFFAF},  // DIVIDE
    {0x90, 0xFF7F},  // NUMLOCK
    {0x91, 0xFF14},  // SCROLL → Scroll_Lock
    {0xA0, 0xFFE1},  // LSHIFT
    {0xA1, 0xFFE2},  // RSHIFT
    {0xA2, 0xFFE3},  // LCONTROL
    {0xA3, 0xFFE4},  // RCONTROL
    {0xA4, 0xFFE9},  // LMENU → Alt_L
    {0xA5, 0xFFEA},  // RMENU → Alt_R
    {0xBA, 0x003B},  // OEM_1 ;
    {0xBB, 0x003D},  // OEM_PLUS =
    {0xBC, 0x002C},  // OEM_COMMA ,
    {0xBD, 0x002D},  // OEM_MINUS -
    {0xBE, 0x002E},  // OEM_PERIOD .
    {0xBF, 0x002F},  // OEM_2 /
    {0xC0, 0x0060},  // OEM_3 `
    {0xDB, 0x005B},  // OEM_4 [
    {0xDC, 0x005C},  // OEM_5 backslash
    {0xDD, 0x005D},  // OEM_6 ]
    {0xDE, 0x0027},  // OEM_7 '
};

// Shifted punctuation of a US layout: the keysym and its key.
constexpr Pair SHIFTED[] = {
    {0xBA, 0x003A}, {0xBB, 0x002B}, {0xBC, 0x003C}, {0xBD, 0x005F}, {0xBE, 0x003E},
    {0xBF, 0x003F}, {0xC0, 0x007E}, {0xDB, 0x007B}, {0xDC, 0x007C}, {0xDD, 0x007D},
    {0xDE, 0x0022}, {0x31, 0x0021}, {0x32, 0x0040}, {0x33, 0x0023}, {0x34, 0x0024},
    {0x35, 0x0025}, {0x36, 0x005E}, {0x37, 0x0026}, {0x38, 0x002A}, {0x39, 0x0028},
    {0x30, 0x0029},
};

// Keysyms that reach a key other than their first table entry.
constexpr Pair EXTRA[] = {
    {0x0D, 0xFF8D},  // KP_Enter
    {0x12, 0xFE03},  // ISO_Level3_Shift (AltGr) → MENU
    {0x09, 0xFE20},  // ISO_Left_Tab, what Shift+Tab gives
    // The keypad with Num Lock off.
    {0x24, 0xFF95},  // KP_Home
    {0x25, 0xFF96},  // KP_Left
    {0x26, 0xFF97},  // KP_Up
    {0x27, 0xFF98},  // KP_Right
    {0x28, 0xFF99},  // KP_Down
    {0x21, 0xFF9A},  // KP_Prior
    {0x22, 0xFF9B},  // KP_Next
    {0x23, 0xFF9C},  // KP_End
    {0x0C, 0xFF9D},  // KP_Begin → CLEAR
    {0x2D, 0xFF9E},  // KP_Insert
    {0x2E, 0xFF9F},  // KP_Delete
};

}  // namespace

std::optional<std::uint32_t> vk_to_keysym(int vk) {
    if (vk >= 'A' && vk <= 'Z') return static_cast<std::uint32_t>(vk - 'A' + 'a');
    if (vk >= '0' && vk <= '9') return static_cast<std::uint32_t>(vk);
    if (vk >= 0x70 && vk <= 0x87) return 0xFFBE + static_cast<std::uint32_t>(vk - 0x70);  // F1-F24
    for (const auto& k : KEYS)
        if (k.vk == vk) return k.keysym;
    return std::nullopt;
}

std::optional<int> keysym_to_vk(std::uint32_t keysym) {
    if (keysym >= 'a' && keysym <= 'z') return static_cast<int>(keysym - 'a' + 'A');
    if (keysym >= 'A' && keysym <= 'Z') return static_cast<int>(keysym);
    if (keysym >= '0' && keysym <= '9') return static_cast<int>(keysym);
    if (keysym >= 0xFFBE && keysym <= 0xFFD5) return 0x70 + static_cast<int>(keysym - 0xFFBE);
    // Left and right modifiers map to their sided codes; Print is the
    // Print Screen key (SNAPSHOT), not the rare PRINT key.
    switch (keysym) {
        case 0xFF61: return 0x2C;
        case 0xFFE1: return 0xA0;
        case 0xFFE2: return 0xA1;
        case 0xFFE3: return 0xA2;
        case 0xFFE4: return 0xA3;
        case 0xFFE9: return 0xA4;
        case 0xFFEA: return 0xA5;
        default: break;
    }
    for (const auto& k : KEYS)
        if (k.keysym == keysym) return k.vk;
    for (const auto& k : SHIFTED)
        if (k.keysym == keysym) return k.vk;
    for (const auto& k : EXTRA)
        if (k.keysym == keysym) return k.vk;
    return std::nullopt;
}

}  // namespace orvane
