// Threads:
//
//   caller threads                      owner thread (one X connection)
//   destructor ──stop token + wake pipe──▶ ends its loop
//   own(text) ──request_ + wake pipe──▶ touches a property to get a server
//        ▲                              time, XSetSelectionOwner, checks
//        └──────── done_ (answer) ◀──── XGetSelectionOwner
//   text()  ◀── owned_ (mutex) ──────── SelectionClear forgets it
//                                       SelectionRequest / INCR answered here
//
// Only the owner thread touches its Display; the shared fields are guarded
// by mutex_, and no Xlib call is made while holding it.
#include "x11_selection_owner.h"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "x11_display.h"
#include "x11_selection.h"

namespace orvane::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto STALE_TRANSFER = std::chrono::seconds(5);

// One INCR reply in progress: the requestor deletes the property, we write
// the next piece; an empty piece ends it.
struct Transfer {
    Window requestor;
    Atom property, type;
    std::shared_ptr<const std::string> data;
    std::size_t offset = 0;
    Clock::time_point last;
};

}  // namespace

SelectionOwner::WakePipe::WakePipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        read = fds[0];
        write = fds[1];
    }
}

SelectionOwner::WakePipe::~WakePipe() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
}

class SelectionOwner::Loop {
public:
    Loop(SelectionOwner& owner, Display* dpy)
        : o_(owner), dpy_(dpy), atoms_(dpy), max_bytes_(max_property_bytes(dpy)) {
        win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(dpy_, win_, PropertyChangeMask);
    }

    void run(std::stop_token stop) {
        if (!sync_ok(dpy_)) return;
        o_.window_ = win_;
        for (;;) {
            while (XPending(dpy_) > 0) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                handle(ev);
            }
            if (stop.stop_requested()) return;
            take_request();
            expire_transfers();
            XFlush(dpy_);
            take_error(dpy_);  // e.g. BadWindow from a requestor that went away
            if (!connection_alive(dpy_)) return;
            if (XPending(dpy_) > 0) continue;
            pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {o_.wake_.read, POLLIN, 0}};
            poll(fds, 2, transfers_.empty() ? -1 : 1000);
            char buf[64];
            while (read(o_.wake_.read, buf, sizeof buf) > 0) {
            }
        }
    }

private:
    // Starts taking the selection for a waiting request.
    void take_request() {
        {
            std::lock_guard lock(o_.mutex_);
            if (stamping_ || !o_.request_) return;
            stamping_ = true;
            stamp_id_ = o_.requested_;
            stamp_text_ = std::make_shared<const std::string>(std::move(*o_.request_));
            o_.request_.reset();
        }
        // An empty append changes nothing but brings a PropertyNotify
        // carrying the server's time, which XSetSelectionOwner wants.
        static const unsigned char nothing = 0;
        XChangeProperty(dpy_, win_, atoms_.stamp, XA_STRING, 8, PropModeAppend, &nothing, 0);
    }

    void handle(const XEvent& ev) {
        switch (ev.type) {
            case PropertyNotify:
                if (ev.xproperty.window == win_) {
                    if (ev.xproperty.atom == atoms_.stamp && stamping_) take_ownership(ev.xproperty.time);
                } else if (ev.xproperty.state == PropertyDelete) {
                    continue_transfer(ev.xproperty.window, ev.xproperty.atom);
                }
                break;
            case SelectionClear:
                // A clear older than our latest ownership belongs to an
                // earlier one.
                if (ev.xselectionclear.selection == atoms_.clipboard && ev.xselectionclear.time >= own_time_) {
                    std::lock_guard lock(o_.mutex_);
                    o_.owned_.reset();
                }
                break;
            case SelectionRequest:
                answer(ev.xselectionrequest);
                break;
            default:
                break;
        }
    }

    void take_ownership(Time time) {
        stamping_ = false;
        XSetSelectionOwner(dpy_, atoms_.clipboard, win_, time);
        const bool ok = XGetSelectionOwner(dpy_, atoms_.clipboard) == win_;
        if (ok) own_time_ = time;
        std::lock_guard lock(o_.mutex_);
        if (ok) o_.owned_ = stamp_text_;
        o_.answered_ = stamp_id_;
        o_.answer_ = ok;
        o_.done_.notify_all();
    }

    void answer(const XSelectionRequestEvent& req) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = dpy_;
        reply.requestor = req.requestor;
        reply.selection = req.selection;
        reply.target = req.target;
        reply.time = req.time;
        reply.property = None;  // refused unless set below
        // Obsolete clients leave the property out: the target names it.
        const Atom property = req.property != None ? req.property : req.target;

        std::shared_ptr<const std::string> text;
        {
            std::lock_guard lock(o_.mutex_);
            text = o_.owned_;
        }
        const bool ours = text && req.selection == atoms_.clipboard &&
                          (req.time == CurrentTime || req.time >= own_time_);
        if (ours && req.target == atoms_.targets) {
            const long targets[] = {static_cast<long>(atoms_.targets), static_cast<long>(atoms_.timestamp),
                                    static_cast<long>(atoms_.utf8_string), static_cast<long>(XA_STRING),
                                    static_cast<long>(atoms_.text), static_cast<long>(atoms_.text_plain_utf8)};
            XChangeProperty(dpy_, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(targets), static_cast<int>(std::size(targets)));
            reply.property = property;
        } else if (ours && req.target == atoms_.timestamp) {
            const long t = static_cast<long>(own_time_);
            XChangeProperty(dpy_, req.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&t), 1);
            reply.property = property;
        } else if (ours && (req.target == atoms_.utf8_string || req.target == atoms_.text_plain_utf8 ||
                            req.target == atoms_.text)) {
            const Atom type = req.target == atoms_.text ? atoms_.utf8_string : req.target;
            send(req.requestor, property, type, text);
            reply.property = property;
        } else if (ours && req.target == XA_STRING) {
            send(req.requestor, property, XA_STRING, std::make_shared<const std::string>(utf8_to_latin1(*text)));
            reply.property = property;
        }
        XEvent out{};
        out.xselection = reply;
        XSendEvent(dpy_, req.requestor, False, NoEventMask, &out);
    }

    void send(Window requestor, Atom property, Atom type, std::shared_ptr<const std::string> data) {
        if (data->size() <= max_bytes_) {
            XChangeProperty(dpy_, requestor, property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data->data()), static_cast<int>(data->size()));
            return;
        }
        // INCR: announce a lower bound of the size; the requestor's deletion
        // of the property asks for each piece.
        XSelectInput(dpy_, requestor, PropertyChangeMask);
        const long size = static_cast<long>(data->size());
        XChangeProperty(dpy_, requestor, property, atoms_.incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        transfers_.push_back(Transfer{requestor, property, type, std::move(data), 0, Clock::now()});
    }

    void continue_transfer(Window requestor, Atom property) {
        auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
            return t.requestor == requestor && t.property == property;
        });
        if (it == transfers_.end()) return;
        const std::size_t n = std::min(max_bytes_, it->data->size() - it->offset);
        XChangeProperty(dpy_, requestor, property, it->type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(it->data->data() + it->offset), static_cast<int>(n));
        it->offset += n;
        it->last = Clock::now();
        if (n == 0) finish(it);  // the empty piece has gone out
    }

    void expire_transfers() {
        const auto now = Clock::now();
        for (auto it = transfers_.begin(); it != transfers_.end();)
            it = now - it->last > STALE_TRANSFER ? finish(it) : it + 1;
    }

    std::vector<Transfer>::iterator finish(std::vector<Transfer>::iterator it) {
        const Window w = it->requestor;
        it = transfers_.erase(it);
        const bool still_used =
            std::any_of(transfers_.begin(), transfers_.end(), [&](const Transfer& t) { return t.requestor == w; });
        if (!still_used) XSelectInput(dpy_, w, NoEventMask);
        return it;
    }

    SelectionOwner& o_;
    Display* dpy_;
    Window win_ = 0;
    SelectionAtoms atoms_;
    std::size_t max_bytes_;
    Time own_time_ = CurrentTime;
    bool stamping_ = false;
    std::uint64_t stamp_id_ = 0;
    std::shared_ptr<const std::string> stamp_text_;
    std::vector<Transfer> transfers_;
};

SelectionOwner::SelectionOwner(std::string display_name) : name_(std::move(display_name)) {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

SelectionOwner::~SelectionOwner() = default;

void SelectionOwner::run(std::stop_token stop) {
    const std::stop_callback wake_on_stop(stop, [this] { wake(); });
    if (DisplayPtr dpy = open_display(name_); dpy && wake_.read >= 0) Loop(*this, dpy.get()).run(stop);
    window_ = 0;
    std::lock_guard lock(mutex_);
    ended_ = true;
    owned_.reset();
    done_.notify_all();
}

void SelectionOwner::wake() {
    const char byte = 1;
    [[maybe_unused]] const auto n = write(wake_.write, &byte, 1);  // a full pipe is already awake
}

bool SelectionOwner::own(std::string text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (ended_) return false;
    request_ = std::move(text);
    const std::uint64_t id = ++requested_;
    lock.unlock();
    wake();
    lock.lock();
    done_.wait_for(lock, timeout, [&] { return ended_ || answered_ >= id; });
    return !ended_ && answered_ == id && answer_;
}

std::optional<std::string> SelectionOwner::text() const {
    std::lock_guard lock(mutex_);
    if (!owned_) return std::nullopt;
    return *owned_;
}

bool SelectionOwner::alive() const {
    std::lock_guard lock(mutex_);
    return !ended_;
}

}  // namespace orvane::platform::x11
