#include "x11_capture.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "x11_display.h"
#include "x11_image.h"

namespace orvane::platform::x11 {

namespace {

struct ResourcesDeleter {
    void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};

struct MonitorsDeleter {
    void operator()(XRRMonitorInfo* m) const { XRRFreeMonitors(m); }
};

// `r` cut to the root window (a CRTC may hang over the edge of a shrinking
// screen); nullopt when nothing of it is left.
std::optional<MonitorRect> keep_to(const MonitorRect& whole, MonitorRect r) {
    r.left = std::clamp(r.left, 0, whole.width);
    r.top = std::clamp(r.top, 0, whole.height);
    r.width = std::min(r.width, whole.width - r.left);
    r.height = std::min(r.height, whole.height - r.top);
    if (r.width <= 0 || r.height <= 0) return std::nullopt;
    return r;
}

MonitorRect root_rect(Display* dpy) {
    const int screen = DefaultScreen(dpy);
    return {0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)};
}

std::optional<MonitorRect> crtc_rect(Display* dpy, XRRScreenResources* res, RRCrtc crtc) {
    XRRCrtcInfo* info = XRRGetCrtcInfo(dpy, res, crtc);
    if (!info) return std::nullopt;
    std::optional<MonitorRect> rect;
    if (info->mode != None && info->width > 0 && info->height > 0)
        rect = MonitorRect{info->x, info->y, static_cast<int>(info->width), static_cast<int>(info->height)};
    XRRFreeCrtcInfo(info);
    return rect;
}

// Before RandR 1.5: the primary output's CRTC, else the first active CRTC,
// else the root.
MonitorRect read_primary(Display* dpy, Window root, bool has_randr) {
    const MonitorRect whole = root_rect(dpy);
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
    return keep_to(whole, *rect).value_or(whole);
}

std::string atom_name(Display* dpy, Atom atom) {
    char* text = atom ? XGetAtomName(dpy, atom) : nullptr;
    if (!text) return {};
    std::string name = text;
    XFree(text);
    return name;
}

// RandR 1.5 monitors, the user's own (xrandr --setmonitor) first, then one
// for each active output. The primary is the one flagged so, else the
// first output's (the first active CRTC, as before 1.5), else the first.
std::vector<Monitor> read_randr_monitors(Display* dpy, Window root) {
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> info(XRRGetMonitors(dpy, root, True, &count));
    if (!info) return {};
    const MonitorRect whole = root_rect(dpy);
    std::vector<Monitor> monitors;
    int flagged = -1, automatic = -1;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = info.get()[i];
        const auto rect = keep_to(whole, {m.x, m.y, m.width, m.height});
        if (!rect) continue;
        const int at = static_cast<int>(monitors.size());
        if (m.primary && flagged < 0) flagged = at;
        if (m.automatic && automatic < 0) automatic = at;
        monitors.push_back({at, *rect, false, atom_name(dpy, m.name)});
    }
    if (!monitors.empty()) monitors[flagged >= 0 ? flagged : automatic >= 0 ? automatic : 0].primary = true;
    return monitors;
}

std::vector<Monitor> read_monitors(Display* dpy, Window root, bool has_randr, bool has_monitors) {
    if (has_monitors) {
        std::vector<Monitor> monitors = read_randr_monitors(dpy, root);
        if (!monitors.empty()) return monitors;
    }
    return {Monitor{0, read_primary(dpy, root, has_randr), true, {}}};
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

// A server-side region that receives the damage taken at each capture.
class RegionHandle {
public:
    explicit RegionHandle(Display* dpy) : dpy_(dpy), region_(XFixesCreateRegion(dpy, nullptr, 0)) {}
    ~RegionHandle() {
        if (connection_alive(dpy_)) XFixesDestroyRegion(dpy_, region_);
    }
    RegionHandle(const RegionHandle&) = delete;
    RegionHandle& operator=(const RegionHandle&) = delete;
    XserverRegion get() const { return region_; }

private:
    Display* dpy_;
    XserverRegion region_;
};

// More damaged rectangles than this are read as their bounding box: each
// rectangle costs a round trip.
constexpr std::size_t MAX_PARTS = 16;

// Everything that lives on one connection; dropped whole after a failure
// and opened again on the next call. Members are released bottom-up, the
// display last.
struct Connection {
    DisplayPtr dpy;
    Window root = 0;
    bool has_randr = false;
    bool has_monitors = false;  // RandR 1.5
    int randr_event = 0;
    int damage_event = 0;
    std::unique_ptr<DamageHandle> damage;  // null: the server has no DAMAGE
    std::unique_ptr<RegionHandle> parts;   // null: no XFixes regions, damage without its area
    std::unique_ptr<ImageGrabber> grabber;
    std::vector<Monitor> monitors;
    std::optional<MonitorRect> area;  // chosen by show_area; nullopt: the primary monitor
    MonitorRect rect;  // what is captured: the area cut to the root, else the primary monitor's
    bool dirty = true;  // the screen may differ from the last picture
    bool geometry_dirty = false;
    // The rectangle the last changed capture showed; nullopt when the next
    // one must be whole (none yet, or a new grabber).
    std::optional<MonitorRect> kept;
};

// Reads the monitors again; a new rectangle to capture makes the next
// capture a fresh one. A chosen area off the root keeps the primary.
void read_geometry(Connection& c) {
    c.monitors = read_monitors(c.dpy.get(), c.root, c.has_randr, c.has_monitors);
    MonitorRect rect = primary_of(c.monitors)->rect;
    if (c.area)
        if (const auto kept = keep_to(root_rect(c.dpy.get()), *c.area)) rect = *kept;
    if (rect != c.rect) {
        c.rect = rect;
        c.dirty = true;
    }
}

std::unique_ptr<Connection> open_connection(const std::string& name, const std::optional<MonitorRect>& area) {
    auto c = std::make_unique<Connection>();
    c->area = area;
    c->dpy = open_display(name);
    if (!c->dpy) return nullptr;
    Display* dpy = c->dpy.get();
    c->root = DefaultRootWindow(dpy);

    int error_base = 0, major = 0, minor = 0;
    if (XRRQueryExtension(dpy, &c->randr_event, &error_base) && XRRQueryVersion(dpy, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 3))) {
        c->has_randr = true;
        c->has_monitors = major > 1 || minor >= 5;
        XRRSelectInput(dpy, c->root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
    if (XDamageQueryExtension(dpy, &c->damage_event, &error_base)) {
        // One event each time the damage goes from empty to non-empty: a
        // busy screen costs one event per capture, a still one none.
        // Drawing into child windows counts too.
        c->damage = std::make_unique<DamageHandle>(dpy, XDamageCreate(dpy, c->root, XDamageReportNonEmpty));
        int fixes_event = 0, fixes_major = 0, fixes_minor = 0;
        if (XFixesQueryExtension(dpy, &fixes_event, &error_base) &&
            XFixesQueryVersion(dpy, &fixes_major, &fixes_minor) && fixes_major >= 2)
            c->parts = std::make_unique<RegionHandle>(dpy);
    }
    read_geometry(*c);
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
        read_geometry(c);
    }
    return true;
}

// Takes the damage gathered since the last capture; `where`: in the
// captured rectangle's own pixels, the parts of it that were damaged (empty:
// none), or nullopt when the server cannot tell.
std::optional<std::vector<MonitorRect>> take_damage(Connection& c, bool where) {
    Display* dpy = c.dpy.get();
    if (!c.parts || !where) {
        XDamageSubtract(dpy, c.damage->get(), None, None);
        return std::nullopt;
    }
    XDamageSubtract(dpy, c.damage->get(), None, c.parts->get());
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(dpy, c.parts->get(), &count);
    std::vector<MonitorRect> parts;
    for (int i = 0; i < count; ++i) {
        const XRectangle& r = rects[i];
        const int left = std::max<int>(r.x, c.rect.left), top = std::max<int>(r.y, c.rect.top);
        const int right = std::min(r.x + static_cast<int>(r.width), c.rect.left + c.rect.width);
        const int bottom = std::min(r.y + static_cast<int>(r.height), c.rect.top + c.rect.height);
        if (right > left && bottom > top) parts.push_back({left - c.rect.left, top - c.rect.top, right - left, bottom - top});
    }
    if (rects) XFree(rects);
    if (parts.size() > MAX_PARTS) {
        MonitorRect box = parts.front();
        for (const MonitorRect& p : parts) {
            const int right = std::max(box.left + box.width, p.left + p.width);
            const int bottom = std::max(box.top + box.height, p.top + p.height);
            box.left = std::min(box.left, p.left);
            box.top = std::min(box.top, p.top);
            box.width = right - box.left;
            box.height = bottom - box.top;
        }
        parts.assign(1, box);
    }
    return parts;
}

// One capture of `area` (nullopt: the primary monitor) on the display
// `name`, through `conn` (opened when closed, dropped when it broke). With `changed`, `out` holds the last changed
// capture's picture and only the damaged parts are read, when they are known.
CaptureResult capture_on(const std::string& name, const std::optional<MonitorRect>& area,
                         std::unique_ptr<Connection>& conn, BgraPicture& out, std::vector<MonitorRect>* changed) {
    if (!conn) conn = open_connection(name, area);
    if (!conn) return CaptureResult::failed;
    Connection& c = *conn;
    if (!refresh(c)) {
        conn.reset();
        return CaptureResult::failed;
    }
    if (!c.grabber || c.grabber->width() != c.rect.width || c.grabber->height() != c.rect.height) {
        c.grabber.reset();
        c.grabber = std::make_unique<ImageGrabber>(c.dpy.get(), c.rect.width, c.rect.height);
        c.kept.reset();
        c.dirty = true;
    }
    if (!c.dirty) return CaptureResult::unchanged;
    // Cleared before reading, so drawing that lands during the read is
    // reported by the next capture.
    std::optional<std::vector<MonitorRect>> parts;
    if (c.damage) parts = take_damage(c, changed != nullptr);
    // Without DAMAGE nothing tells a still screen apart: always fresh.
    c.dirty = !c.damage;
    const bool kept_fits = c.kept == c.rect && out.width == c.rect.width && out.height == c.rect.height;
    if (changed && parts && kept_fits) {
        if (parts->empty()) return CaptureResult::unchanged;  // damage outside what is captured
        bool read = true;
        for (const MonitorRect& part : *parts)
            read = read && c.grabber->grab_part(c.root, c.rect.left, c.rect.top, part, out);
        if (read) {
            *changed = std::move(*parts);
            return CaptureResult::changed;
        }
        // A part that could not be read in place: the whole picture below.
    }
    c.kept.reset();
    if (!c.grabber->grab(c.root, c.rect.left, c.rect.top, out)) {
        conn.reset();
        return CaptureResult::failed;
    }
    c.kept = c.rect;
    return CaptureResult::changed;
}

}  // namespace

struct X11Capturer::State {
    std::string name;
    std::optional<MonitorRect> area;  // kept across reconnections
    std::unique_ptr<Connection> conn;

    std::unique_ptr<Connection> open() const { return open_connection(name, area); }
};

X11Capturer::X11Capturer(const std::string& display_name) : state_(std::make_unique<State>()) {
    state_->name = display_name;
    state_->conn = state_->open();
}

X11Capturer::~X11Capturer() = default;

std::vector<Monitor> X11Capturer::monitors() {
    if (!state_->conn) state_->conn = state_->open();
    if (!state_->conn) return {};
    Connection& c = *state_->conn;
    if (!refresh(c)) {
        state_->conn.reset();
        return {};
    }
    // Monitors the user defines (xrandr --setmonitor) come without an event.
    if (c.has_monitors) read_geometry(c);
    return c.monitors;
}

bool X11Capturer::show_area(const std::optional<MonitorRect>& area) {
    state_->area = area;
    if (Connection* c = state_->conn.get()) {
        c->area = area;
        read_geometry(*c);
    }
    return true;
}

CaptureResult X11Capturer::capture(BgraPicture& out) {
    return capture_on(state_->name, state_->area, state_->conn, out, nullptr);
}

CaptureResult X11Capturer::capture_changes(BgraPicture& kept, std::vector<MonitorRect>& changed) {
    changed.clear();
    return capture_on(state_->name, state_->area, state_->conn, kept, &changed);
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
