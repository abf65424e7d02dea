// Small X helpers for the backend's tests: a test's own connection, a
// window that records the events it receives, polling with a deadline.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace orvane::test {

struct XCloser {
    void operator()(Display* dpy) const { XCloseDisplay(dpy); }
};
using XConnection = std::unique_ptr<Display, XCloser>;

XConnection connect(const std::string& display);


// A mapped top-level window (no window manager moves it) on a connection
// of its own, keeping every event it receives.
class EventWindow {
public:
    EventWindow(const std::string& display, int x, int y, int width, int height, long event_mask,
                unsigned long background = 0);
    ~EventWindow();

    Display* display() const { return dpy_.get(); }
    Window id() const { return win_; }
    // Gives the window the keyboard focus.
    void focus();
    // Reads events until one satisfies `match`; false after `timeout`.
    bool wait_for(const std::function<bool(const XEvent&)>& match,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));

    std::vector<XEvent> events;

private:
    XConnection dpy_;
    Window win_ = 0;
    int xkb_event_ = 0;
};

}  // namespace orvane::test
