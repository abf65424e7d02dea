// Pieces shared by the two sides of the CLIPBOARD selection: the atoms,
// text encodings and the INCR threshold.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <string>

namespace orvane::platform::x11 {

struct SelectionAtoms {
    Atom clipboard, targets, timestamp, multiple, utf8_string, text, text_plain_utf8, incr;
    Atom transfer;  // the property our window receives conversions in
    Atom stamp;     // a property touched to learn the server's time

    explicit SelectionAtoms(Display* dpy);
};

// Property data at most this long goes in one piece; longer data goes by
// INCR. Bounded by the core request limit (256 KiB on common servers)
// rather than the BIG-REQUESTS one, so that every requestor copes.
std::size_t max_property_bytes(Display* dpy);

// UTF-8 to ISO 8859-1 for the STRING target: characters outside Latin-1,
// and malformed bytes, become '?'.
std::string utf8_to_latin1(const std::string& utf8);
std::string latin1_to_utf8(const std::string& latin1);

}  // namespace orvane::platform::x11
