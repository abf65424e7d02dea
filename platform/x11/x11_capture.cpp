#include "x11_capture.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "x11_display.h"
#include "x11_image.h"

namespace orvane::platform::x11 {

namespace {

bool operator==(const MonitorRect& a, const MonitorRect& b) {
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

struct ResourcesDeleter {
    void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};

std::optional<MonitorRect> crtc_rect(Display* dpy, XRRScreenResources* res, RRCrtc crtc) {
    XRRCrtcInfo* info = XRRGetCrtcInfo(dpy, res, crtc);
    if (!info) return std::nullopt;
    std::optional<MonitorRect> rect;
    if (info->mode != None && info->width > 0 && info->height > 0)
        rect = MonitorRect{info->x, info->y, static_cast<int>(info->width), static_cast<int>(info->height)};
    XRRFreeCrtcInfo(info);
    return rect;
}

// The primary output's CRTC, else the first active CRTC, else the root.
MonitorRect read_primary(Display* dpy, Window root, bool has_randr) {
    const int screen = DefaultScreen(dpy);
    const MonitorRect whole{0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)};
    if (!has_randr) return whole;
    std::unique_ptr<XRRScreenResources, ResourcesDeleter> res(XRRGetScreenResourcesCurrent(dpy, root));
    if (!res) return whole;
    std::optional<MonitorRect> rect;
    if (const RROutput primary = XRRGetOutputPrimary(dpy, root)) {
        if (XRROutputInfo* out = XRRGetOutputInfo(dpy, res.get(), primary)) {
            if (out->crtc) rect = crtc_rect(dpy, res.get(), out->crtc);
            XRRFreeOutputInfo(out);
        }
    }
    for (int i = 0; !rect && i < res->ncrtc; ++i) rect = crtc_rect(dpy, res.get(), res->crtcs[i]);
    if (!rect) return whole;
    // A CRTC may hang over the edge of a shrinking screen: keep to the root.
    MonitorRect r = *rect;
    r.left = std::clamp(r.left, 0, whole.width);
    r.top = std::clamp(r.top, 0, whole.height);
    r.width = std::min(r.width, whole.width - r.left);
    r.height = std::min(r.height, whole.height - r.top);
    return r.width > 0 && r.height > 0 ? r : whole;
}

class DamageHandle {
public:
    DamageHandle(Display* dpy, Damage damage) : dpy_(dpy), damage_(damage) {}
    ~DamageHandle() {
        if (connection_alive(dpy_)) XDamageDestroy(dpy_, damage_);
    }
    DamageHandle(const DamageHandle&) = delete;
    DamageHandle& operator=(const DamageHandle&) = delete;
    Damage get() const { return damage_; }

private:
    Display* dpy_;
    Damage damage_;
};

// Everything that lives on one connection; dropped whole after a failure
// and opened again on the next call. Members are released bottom-up, the
// display last.
struct Connection {
    DisplayPtr dpy;
    Window root = 0;
    bool has_randr = false;
    int randr_event = 0;
    int damage_event = 0;
    std::unique_ptr<DamageHandle> damage;  // null: the server has no DAMAGE
    std::unique_ptr<ImageGrabber> grabber;
    MonitorRect rect;
    bool dirty = true;  // the screen may differ from the last picture
    bool geometry_dirty = false;
};

std::unique_ptr<Connection> open_connection(const std::string& name) {
    auto c = std::make_unique<Connection>();
    c->dpy = open_display(name);
    if (!c->dpy) return nullptr;
    Display* dpy = c->dpy.get();
    c->root = DefaultRootWindow(dpy);

    int error_base = 0, major = 0, minor = 0;
    if (XRRQueryExtension(dpy, &c->randr_event, &error_base) && XRRQueryVersion(dpy, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 3))) {
        c->has_randr = true;
        XRRSelectInput(dpy, c->root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
    if (XDamageQueryExtension(dpy, &c->damage_event, &error_base)) {
        // One event each time the damage goes from empty to non-empty: a
        // busy screen costs one event per capture, a still one none.
        // Drawing into child windows counts too.
        c->damage = std::make_unique<DamageHandle>(dpy, XDamageCreate(dpy, c->root, XDamageReportNonEmpty));
    }
    c->rect = read_primary(dpy, c->root, c->has_randr);
    if (!sync_ok(dpy)) return nullptr;
    return c;
}

void drain_events(Connection& c) {
    Display* dpy = c.dpy.get();
    while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (c.damage && ev.type == c.damage_event + XDamageNotify) {
            c.dirty = true;
        } else if (c.has_randr && ev.type == c.randr_event + RRScreenChangeNotify) {
            XRRUpdateConfiguration(&ev);  // refreshes Xlib's idea of the root size
            c.geometry_dirty = true;
        } else if (c.has_randr && ev.type == c.randr_event + RRNotify) {
            c.geometry_dirty = true;
        }
    }
}

// Brings the connection up to date with the server; false when it broke.
bool refresh(Connection& c) {
    // The round trip makes every damage event the server queued for us
    // before now readable, so a still screen is told apart reliably.
    if (!sync_ok(c.dpy.get())) return false;
    drain_events(c);
    if (c.geometry_dirty) {
        c.geometry_dirty = false;
        const MonitorRect r = read_primary(c.dpy.get(), c.root, c.has_randr);
        if (!(r == c.rect)) {
            c.rect = r;
            c.dirty = true;
        }
    }
    return true;
}

}  // namespace

struct X11Capturer::State {
    std::string name;
    std::unique_ptr<Connection> conn;
};

X11Capturer::X11Capturer(const std::string& display_name) : state_(std::make_unique<State>()) {
    state_->name = display_name;
    state_->conn = open_connection(display_name);
}

X11Capturer::~X11Capturer() = default;

MonitorRect X11Capturer::primary_monitor() {
    if (!state_->conn) state_->conn = open_connection(state_->name);
    if (!state_->conn) return {};
    if (!refresh(*state_->conn)) {
        state_->conn.reset();
        return {};
    }
    return state_->conn->rect;
}

CaptureResult X11Capturer::capture(BgraPicture& out) {
    auto& conn = state_->conn;
    if (!conn) conn = open_connection(state_->name);
    if (!conn) return CaptureResult::failed;
    Connection& c = *conn;
    if (!refresh(c)) {
        conn.reset();
        return CaptureResult::failed;
    }
    if (!c.grabber || c.grabber->width() != c.rect.width || c.grabber->height() != c.rect.height) {
        c.grabber.reset();
        c.grabber = std::make_unique<ImageGrabber>(c.dpy.get(), c.rect.width, c.rect.height);
        c.dirty = true;
    }
    if (!c.dirty) return CaptureResult::unchanged;
    // Cleared before reading, so drawing that lands during the read is
    // reported by the next capture.
    if (c.damage) XDamageSubtract(c.dpy.get(), c.damage->get(), None, None);
    if (!c.grabber->grab(c.root, c.rect.left, c.rect.top, out)) {
        conn.reset();
        return CaptureResult::failed;
    }
    // Without DAMAGE nothing tells a still screen apart: always fresh.
    c.dirty = !c.damage;
    return CaptureResult::changed;
}

bool X11Capturer::wait_for_change(double seconds) {
    Connection* c = state_->conn.get();
    if (!c || !c->damage) return ScreenCapturer::wait_for_change(seconds);
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        drain_events(*c);  // whatever Xlib has read already
        if (c->dirty || c->geometry_dirty) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) return false;
        pollfd fd{ConnectionNumber(c->dpy.get()), POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) return true;  // the next capture will find the broken connection
        if (ready > 0 && (fd.revents & (POLLERR | POLLHUP))) return true;
    }
}

}  // namespace orvane::platform::x11
