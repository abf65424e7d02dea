// An owned X connection whose errors are recorded instead of ending the
// process. Xlib's error handler is process-wide, so every connection opened
// here is registered and the handler files each error under its display;
// a lost connection (server gone) marks the display dead rather than
// calling exit().
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace orvane::platform::x11 {

struct DisplayCloser {
    void operator()(Display* dpy) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Null when the display cannot be reached.
DisplayPtr open_display(const std::string& name);

// The first X error code recorded on `dpy` since the last call (0 when
// none), and forgets it. Call after XSync to cover every request sent.
int take_error(Display* dpy);

// False once the connection to the server is broken; such a display only
// needs closing.
bool connection_alive(Display* dpy);

// XSync, then true when the connection is alive and no error came back.
bool sync_ok(Display* dpy);

}  // namespace orvane::platform::x11
