#include "x11_display.h"

#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace orvane::platform::x11 {

namespace {

struct Health {
    int error = 0;  // first error code not yet taken
    bool dead = false;
};

// Written by the handlers, which Xlib calls on the thread that is using the
// display; never call Xlib while holding the lock.
std::mutex registry_mutex;
std::unordered_map<Display*, Health>& registry() {
    static std::unordered_map<Display*, Health> map;
    return map;
}

int on_error(Display* dpy, XErrorEvent* ev) {
    {
        std::lock_guard lock(registry_mutex);
        auto it = registry().find(dpy);
        if (it != registry().end()) {
            if (it->second.error == 0) it->second.error = ev->error_code;
            return 0;
        }
    }
    // A connection we do not own (a test's, say): report, but keep running.
    std::fprintf(stderr, "X error %d (request %d.%d) on an unregistered display\n", ev->error_code,
                 ev->request_code, ev->minor_code);
    return 0;
}

// Xlib's default handler exits; returning lets the display's exit handler
// decide: ours marks the display dead, others keep Xlib's exit.
int on_io_error(Display* dpy) {
    std::lock_guard lock(registry_mutex);
    if (!registry().contains(dpy)) std::fprintf(stderr, "X connection to %s broken\n", DisplayString(dpy));
    return 0;
}

// Replaces Xlib's exit(1) after a broken connection: the display is marked
// dead and every later call on it returns at once.
void on_io_error_exit(Display* dpy, void*) {
    std::lock_guard lock(registry_mutex);
    auto it = registry().find(dpy);
    if (it != registry().end()) it->second.dead = true;
}

}  // namespace

void DisplayCloser::operator()(Display* dpy) const {
    // Unregister first: once closed, the address may be reused by another
    // thread's new connection.
    {
        std::lock_guard lock(registry_mutex);
        registry().erase(dpy);
    }
    XCloseDisplay(dpy);
}

DisplayPtr open_display(const std::string& name) {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(on_error);
        XSetIOErrorHandler(on_io_error);
    });
    Display* dpy = XOpenDisplay(name.c_str());
    if (!dpy) return nullptr;
    {
        std::lock_guard lock(registry_mutex);
        registry()[dpy] = Health{};
    }
    XSetIOErrorExitHandler(dpy, on_io_error_exit, nullptr);
    return DisplayPtr(dpy);
}

int take_error(Display* dpy) {
    std::lock_guard lock(registry_mutex);
    auto it = registry().find(dpy);
    if (it == registry().end()) return 0;
    const int code = it->second.error;
    it->second.error = 0;
    return code;
}

bool connection_alive(Display* dpy) {
    std::lock_guard lock(registry_mutex);
    auto it = registry().find(dpy);
    return it != registry().end() && !it->second.dead;
}

bool sync_ok(Display* dpy) {
    if (!connection_alive(dpy)) return false;
    XSync(dpy, False);
    return take_error(dpy) == 0 && connection_alive(dpy);
}

}  // namespace orvane::platform::x11
