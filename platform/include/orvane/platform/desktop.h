// The input desktop (normal desktop, logon screen, elevation prompt) and the
// calling thread's attachment to it. Every thread that captures, injects or
// uses the clipboard keeps itself attached (see sync_desktop).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::platform {

// An open desktop handle; the backend gives its meaning.
using DesktopHandle = std::uintptr_t;

class Desktops {
public:
    virtual ~Desktops() = default;
    // OpenInputDesktop: nullopt when it cannot be opened.
    virtual std::optional<DesktopHandle> open_input_desktop() = 0;
    // GetUserObjectInformationW(UOI_NAME).
    virtual std::string desktop_name(DesktopHandle desk) = 0;
    // SetThreadDesktop for the calling thread.
    virtual bool set_thread_desktop(DesktopHandle desk) = 0;
    virtual void close_desktop(DesktopHandle desk) = 0;
    // Makes the process DPI-aware; called once before any screen call.
    virtual void make_dpi_aware() = 0;
};

}  // namespace orvane::platform
