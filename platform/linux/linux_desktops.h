// A Linux desktop session, X or Wayland, has one desktop, named "Default":
// every thread is always on it. The first sync of a thread still reports a
// change.
#pragma once

#include "orvane/platform/desktop.h"

namespace orvane::platform::linux_common {

class LinuxDesktops : public Desktops {
public:
    std::optional<DesktopHandle> open_input_desktop() override { return DesktopHandle{1}; }
    std::string desktop_name(DesktopHandle) override { return "Default"; }
    bool set_thread_desktop(DesktopHandle) override { return true; }
    void close_desktop(DesktopHandle) override {}
    void make_dpi_aware() override {}  // the captured pictures are in physical pixels already
};

}  // namespace orvane::platform::linux_common
