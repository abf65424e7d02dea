// The input desktop (Default, Winlogon, the elevation prompt's) through
// OpenInputDesktop / GetUserObjectInformationW / SetThreadDesktop, and the
// process's DPI awareness.
//
// Called by sync_desktop on every thread that captures, injects or uses the
// clipboard; each thread manages its own handles, so the object holds no
// state. A DesktopHandle is an HDESK owned by the caller from
// open_input_desktop until close_desktop. make_dpi_aware is called once at
// process start, before any screen or input call.
#pragma once

#include "orvane/platform/desktop.h"

namespace orvane::platform::win32 {

class Win32Desktops : public Desktops {
public:
    std::optional<DesktopHandle> open_input_desktop() override;
    std::string desktop_name(DesktopHandle desk) override;
    bool set_thread_desktop(DesktopHandle desk) override;
    void close_desktop(DesktopHandle desk) override;
    void make_dpi_aware() override;
};

}  // namespace orvane::platform::win32
