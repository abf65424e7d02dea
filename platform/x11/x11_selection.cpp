#include "x11_selection.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <iterator>

namespace orvane::platform::x11 {

SelectionAtoms::SelectionAtoms(Display* dpy) {
    const char* names[] = {"CLIPBOARD", "TARGETS", "TIMESTAMP", "MULTIPLE", "UTF8_STRING", "TEXT",
                           "text/plain;charset=utf-8", "INCR", "ORVANE_SELECTION", "ORVANE_STAMP"};
    Atom atoms[std::size(names)] = {};
    XInternAtoms(dpy, const_cast<char**>(names), static_cast<int>(std::size(names)), False, atoms);
    clipboard = atoms[0];
    targets = atoms[1];
    timestamp = atoms[2];
    multiple = atoms[3];
    utf8_string = atoms[4];
    text = atoms[5];
    text_plain_utf8 = atoms[6];
    incr = atoms[7];
    transfer = atoms[8];
    stamp = atoms[9];
}

std::size_t max_property_bytes(Display* dpy) {
    // XMaxRequestSize counts 4-byte units; leave room for the request header.
    const long units = std::max(XMaxRequestSize(dpy), 4096L);
    return static_cast<std::size_t>(units) * 4 - 1024;
}

std::string utf8_to_latin1(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        const bool whole = len > 1 && i + len <= utf8.size() &&
                           std::all_of(utf8.begin() + i + 1, utf8.begin() + i + len,
                                       [](char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; });
        if (whole && len == 2) {
            const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            out += cp <= 0xFF ? static_cast<char>(cp) : '?';
        } else {
            out += '?';
        }
        i += whole ? len : 1;
    }
    return out;
}

std::string latin1_to_utf8(const std::string& latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (const char ch : latin1) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace orvane::platform::x11
