#include "x11_selection_reader.h"

#include <X11/Xatom.h>
#include <poll.h>

#include "orvane/platform/clipboard.h"

namespace orvane::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// More than any clipboard text the agent passes on; a larger reply is
// treated as no text rather than held in memory.
constexpr std::size_t MAX_TEXT_BYTES = 64u << 20;

struct XFreer {
    void operator()(unsigned char* p) const { XFree(p); }
};

}  // namespace

SelectionReader::SelectionReader(std::string display_name) : name_(std::move(display_name)) {
    connect();
}

SelectionReader::~SelectionReader() = default;  // the window goes with the connection

bool SelectionReader::connect() {
    if (dpy_ && connection_alive(dpy_.get())) return true;
    dpy_ = open_display(name_);
    if (!dpy_) return false;
    atoms_ = std::make_unique<SelectionAtoms>(dpy_.get());
    win_ = XCreateSimpleWindow(dpy_.get(), DefaultRootWindow(dpy_.get()), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(dpy_.get(), win_, PropertyChangeMask);
    if (!sync_ok(dpy_.get())) {
        dpy_.reset();
        return false;
    }
    return true;
}

std::optional<Window> SelectionReader::owner() {
    if (!connect()) return std::nullopt;
    const Window w = XGetSelectionOwner(dpy_.get(), atoms_->clipboard);
    if (!connection_alive(dpy_.get())) return std::nullopt;
    return w;
}

std::optional<std::string> SelectionReader::read(std::chrono::milliseconds timeout) {
    // Some owners answer every target with whatever they hold: only data
    // labelled as text counts.
    const auto as_utf8 = [&](Atom type, std::string& data) -> std::optional<std::string> {
        if (type == atoms_->utf8_string || type == atoms_->text_plain_utf8) return std::move(data);
        if (type == XA_STRING) return latin1_to_utf8(data);
        return std::nullopt;
    };
    for (const Atom target : {atoms_->utf8_string, Atom{XA_STRING}}) {
        std::string data;
        Atom type = None;
        switch (convert(target, timeout, data, type)) {
            case Outcome::text:
                if (auto text = as_utf8(type, data)) return text;
                break;
            case Outcome::refused:
                break;  // ask again for Latin-1
            case Outcome::too_long:
                return std::nullopt;
            case Outcome::failed:
                throw ClipboardError("clipboard: the owner did not answer");
        }
    }
    return std::nullopt;
}

SelectionReader::Outcome SelectionReader::convert(Atom target, std::chrono::milliseconds timeout, std::string& out,
                                                  Atom& type) {
    Display* dpy = dpy_.get();
    // Whatever is queued belongs to earlier requests.
    while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
    }
    XDeleteProperty(dpy, win_, atoms_->transfer);
    pending_target_ = target;
    XConvertSelection(dpy, atoms_->clipboard, target, atoms_->transfer, win_, CurrentTime);
    XFlush(dpy);

    XEvent ev;
    const auto is_reply = [](const XEvent& e, const SelectionReader& r) {
        return e.type == SelectionNotify && e.xselection.requestor == r.win_ &&
               e.xselection.selection == r.atoms_->clipboard && e.xselection.target == r.pending_target_;
    };
    if (!wait_for(is_reply, timeout, ev)) return Outcome::failed;
    if (ev.xselection.property == None) return Outcome::refused;

    Property prop;
    if (const Outcome taken = take_property(prop); taken != Outcome::text) return taken;
    if (prop.type != atoms_->incr) {
        out = std::move(prop.bytes);
        type = prop.type;
        return Outcome::text;
    }
    // INCR: taking the property (deleting it) asked for the first piece;
    // each piece arrives as a new value, and an empty one ends the text.
    const auto is_piece = [](const XEvent& e, const SelectionReader& r) {
        return e.type == PropertyNotify && e.xproperty.window == r.win_ &&
               e.xproperty.atom == r.atoms_->transfer && e.xproperty.state == PropertyNewValue;
    };
    out.clear();
    for (;;) {
        if (!wait_for(is_piece, timeout, ev)) return Outcome::failed;
        if (const Outcome taken = take_property(prop); taken != Outcome::text) return taken;
        if (prop.bytes.empty()) return Outcome::text;
        if (out.size() + prop.bytes.size() > MAX_TEXT_BYTES) return Outcome::too_long;
        type = prop.type;  // pieces carry the data's real type
        out += prop.bytes;
    }
}

// Reads our transfer property whole, then deletes it.
SelectionReader::Outcome SelectionReader::take_property(Property& prop) {
    Display* dpy = dpy_.get();
    prop = Property{};
    long offset = 0;  // in 4-byte units
    for (;;) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* raw = nullptr;
        constexpr long PIECE = 1L << 20;  // 4 MiB a reply
        if (XGetWindowProperty(dpy, win_, atoms_->transfer, offset, PIECE, False, AnyPropertyType, &type, &format,
                               &items, &after, &raw) != Success)
            return Outcome::failed;
        std::unique_ptr<unsigned char, XFreer> data(raw);
        prop.type = type;
        if (type == None) break;
        // Xlib hands 32-bit items back as longs.
        const std::size_t size = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
        if (prop.bytes.size() + items * size > MAX_TEXT_BYTES) return Outcome::too_long;
        prop.bytes.append(reinterpret_cast<const char*>(raw), items * size);
        offset += static_cast<long>(items * format / 32);
        if (after == 0) break;
    }
    XDeleteProperty(dpy, win_, atoms_->transfer);
    XFlush(dpy);
    return connection_alive(dpy) ? Outcome::text : Outcome::failed;
}

bool SelectionReader::wait_for(bool (*match)(const XEvent&, const SelectionReader&),
                               std::chrono::milliseconds timeout, XEvent& ev) {
    Display* dpy = dpy_.get();
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        while (XPending(dpy) > 0) {
            XNextEvent(dpy, &ev);
            if (match(ev, *this)) return true;
        }
        if (!connection_alive(dpy)) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left.count()) + 1);
    }
}

}  // namespace orvane::platform::x11
