#include "x11_test_util.h"

#include <X11/XKBlib.h>
#include <poll.h>

#include <stdexcept>
#include <thread>

namespace orvane::test {

XConnection connect(const std::string& display) {
    XConnection dpy(XOpenDisplay(display.c_str()));
    if (!dpy) throw std::runtime_error("cannot open display " + display);
    return dpy;
}

EventWindow::EventWindow(const std::string& display, int x, int y, int width, int height, long event_mask,
                         unsigned long background)
    : dpy_(connect(display)) {
    Display* dpy = dpy_.get();
    // Follow keymap changes as toolkits do, through XKB's map events.
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(dpy, &opcode, &xkb_event_, &error, &major, &minor))
        XkbSelectEvents(dpy, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = background;
    attrs.event_mask = event_mask | StructureNotifyMask;
    win_ = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(width),
                         static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
    XMapRaised(dpy, win_);
    if (!wait_for([&](const XEvent& ev) { return ev.type == MapNotify && ev.xmap.window == win_; }))
        throw std::runtime_error("test window was not mapped");
    events.clear();
}

EventWindow::~EventWindow() {
    XDestroyWindow(dpy_.get(), win_);
    XSync(dpy_.get(), False);
}

void EventWindow::focus() {
    XSetInputFocus(dpy_.get(), win_, RevertToParent, CurrentTime);
    XSync(dpy_.get(), False);
}

bool EventWindow::wait_for(const std::function<bool(const XEvent&)>& match, std::chrono::milliseconds timeout) {
    Display* dpy = dpy_.get();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
            if (xkb_event_ && ev.type == xkb_event_) {
                auto* xkb = reinterpret_cast<XkbEvent*>(&ev);
                if (xkb->any.xkb_type == XkbMapNotify) XkbRefreshKeyboardMapping(&xkb->map);
            }
            events.push_back(ev);
            if (match(ev)) return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left.count()) + 1);
    }
}

}  // namespace orvane::test
