// The requesting side of CLIPBOARD: asks the current owner for its text
// into a property of a hidden window of our own, INCR included. Not
// thread-safe: the caller serialises.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "x11_display.h"
#include "x11_selection.h"

namespace orvane::platform::x11 {

class SelectionReader {
public:
    explicit SelectionReader(std::string display_name);
    ~SelectionReader();
    SelectionReader(const SelectionReader&) = delete;
    SelectionReader& operator=(const SelectionReader&) = delete;

    // The window owning CLIPBOARD (0 for none); nullopt when the display
    // cannot be reached.
    std::optional<Window> owner();
    // The owner's text as UTF-8 (UTF8_STRING, else Latin-1 STRING), for a
    // caller that has just found an owner with owner(); nullopt when it
    // offers no data typed as text (or nobody owns CLIPBOARD after all), or
    // the text is too long to ever be sent. Throws ClipboardError when the
    // owner does not answer within `timeout` (per piece of an INCR transfer).
    std::optional<std::string> read(std::chrono::milliseconds timeout);

private:
    enum class Outcome { text, refused, failed, too_long };
    struct Property {
        Atom type = None;
        std::string bytes;
    };

    bool connect();
    // `out` and `type` are the reply's data and its property type.
    Outcome convert(Atom target, std::chrono::milliseconds timeout, std::string& out, Atom& type);
    Outcome take_property(Property& prop);  // text when taken whole
    bool wait_for(bool (*match)(const XEvent&, const SelectionReader&), std::chrono::milliseconds timeout,
                  XEvent& ev);

    const std::string name_;
    DisplayPtr dpy_;
    Window win_ = 0;
    std::unique_ptr<SelectionAtoms> atoms_;
    Atom pending_target_ = None;
};

}  // namespace orvane::platform::x11
