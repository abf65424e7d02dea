#include "orvane/agent/frame_source.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "orvane/agent/files.h"
#include "orvane/agent/input.h"
#include "orvane/platform/platform.h"
#include "orvane/platform/pushed_frames.h"

namespace orvane::agent {

namespace {

bool fills_its_size(const platform::BgraPicture& p) { return p.width > 0 && p.height > 0 && p.complete(); }

// A polled capturer, whichever form the backend's takes.
std::unique_ptr<platform::ScreenCapturer> open_capturer(const platform::Platform& platform) {
    return platform::polled(platform.make_capturer());
}

}  // namespace

// Asked of a capturer that is not started: no stream just for its size.
platform::MonitorRect streamed_monitor(const platform::Platform& platform) {
    return platform.make_capturer()->primary_monitor();
}

ScreenLayout screen_layout(const platform::Platform& platform) {
    const auto capturer = platform.make_capturer();
    ScreenLayout layout;
    layout.monitors = capturer->monitors();
    if (const platform::Monitor* primary = platform::primary_of(layout.monitors)) layout.primary = primary->rect;
    layout.choosable = !layout.monitors.empty() && capturer->show_area(std::nullopt);
    return layout;
}

// The capturer and the area it shows. Failing to open counts as
// a failed capture: the handle stays closed and the next grab tries again.
struct FrameSource::Capture {
    explicit Capture(platform::Platform& on) : platform(on) {}

    platform::Platform& platform;
    std::unique_ptr<platform::ScreenCapturer> capturer;
    std::optional<platform::MonitorRect> area;  // what the viewer chose; nullopt: the primary

    void reopen() {
        capturer.reset();  // one capture handle at a time
        try {
            capturer = open_capturer(platform);
            if (area) capturer->show_area(area);
        } catch (const std::exception&) {
            capturer.reset();
        }
    }

    bool captures_parts() const { return capturer && capturer->captures_parts(); }

    platform::CaptureResult grab(platform::BgraPicture& out, std::vector<platform::MonitorRect>& changed) {
        if (!capturer) reopen();
        if (!capturer) return platform::CaptureResult::failed;
        try {
            const platform::CaptureResult result = capturer->capture_changes(out, changed);
            if (result == platform::CaptureResult::changed && !fills_its_size(out))
                throw std::length_error("capture: picture smaller than its size");
            return result;
        } catch (const std::exception&) {
            capturer.reset();
            return platform::CaptureResult::failed;
        }
    }

    bool wait_for_change(double seconds) {
        if (!capturer) return false;
        try {
            return capturer->wait_for_change(seconds);
        } catch (const std::exception&) {
            return true;  // let the next grab find out what is wrong
        }
    }
};

FrameSource::FrameSource(LockedConn& conn, StopEvent& stop, Flow& flow, ScreenBuffers& buffers, StreamClock& clock)
    : conn_(conn), stop_(stop), flow_(flow), buffers_(buffers), clock_(clock),
      capture_(std::make_unique<Capture>(*flow.platform)) {
    if (buffers_.monitors.shown) capture_->area = buffers_.monitors.shown->rect;
    sync_desktop(*flow.platform);
    capture_->reopen();
}

FrameSource::~FrameSource() = default;

bool FrameSource::begin() {
    start_ = clock_.now();
    const bool desktop_changed = sync_desktop(*flow_.platform);
    if (desktop_changed) capture_->reopen();
    follow_monitors();
    return desktop_changed;
}

void FrameSource::follow_monitors() {
    MonitorFollow& f = buffers_.monitors;
    const std::optional<MonitorChoice> asked = setting(&StreamSettings::monitor);
    if (!asked && !f.taking_part) return;  // a viewer that does not know monitors
    if (!capture_->capturer) return;        // the next begin() tries again
    const bool fresh = !f.taking_part;
    // A capturer that shows only the primary (not announced) takes no part:
    // the input must stay on what the pictures show.
    if (fresh && !capture_->capturer->show_area(std::nullopt)) return;
    f.taking_part = true;
    const bool list_changed = read_monitor_list(fresh);
    if (f.list.empty()) return;

    // Without "monitor" the viewer that once took part sees the primary.
    const MonitorChoice wanted = asked.value_or(MonitorChoice{false, platform::primary_of(f.list)->id});
    std::optional<ShownArea> next;
    if (!f.shown || f.asked != wanted)
        next = choose_area(f.list, wanted);
    else if (list_changed)
        next = follow_area(f.list, *f.shown);
    f.asked = wanted;
    if (!next) return;
    if (f.shown && f.shown->choice == next->choice && f.shown->rect == next->rect) return;
    show(*next);
}

// Reads the list when it is due; sends it when it changed, and always the
// first time. Returns whether it was sent.
bool FrameSource::read_monitor_list(bool fresh) {
    MonitorFollow& f = buffers_.monitors;
    if (!fresh && clock_.now() - f.listed_at < MONITOR_POLL) return false;
    f.listed_at = clock_.now();
    std::vector<platform::Monitor> list;
    try {
        list = capture_->capturer->monitors();
    } catch (const std::exception&) {
        return false;
    }
    if (list.empty() || (!fresh && list == f.list)) return false;
    f.list = std::move(list);
    tell(MSG_MONITORS, json{{"monitors", monitors_json(monitor_entries(f.list))}});
    return true;
}

// A capturer that rewrites only parts of its picture needs the one it made
// last. A buffer that lags the screen anywhere but in known parts (a failed
// or whole grab, a new size) is brought level whole before the grab; known
// lagging parts wait until after it (level_stale_parts), because the grab
// usually rewrites most of them anyway (a terminal scrolls in one place).
void FrameSource::catch_up_incoming() {
    if (!buffers_.have_screen || !capture_->captures_parts()) return;
    platform::BgraPicture& to = buffers_.incoming;
    const platform::BgraPicture& from = buffers_.screen;
    if (incoming_stale_ || to.width != from.width || to.height != from.height || to.row_stride() != from.row_stride()) {
        to = from;
        lagging_.clear();
        incoming_stale_ = false;
    }
}

namespace {

// Copies `area` of `from` into `to`, leaving out what `kept` covers (parts
// that do not overlap one another).
void copy_outside(const platform::BgraPicture& from, platform::BgraPicture& to, const platform::MonitorRect& area,
                  const std::vector<platform::MonitorRect>& kept) {
    std::vector<std::pair<int, int>> spans;  // [left, right) of `kept` on one row
    for (int y = area.top; y < area.top + area.height; ++y) {
        spans.clear();
        for (const platform::MonitorRect& k : kept)
            if (y >= k.top && y < k.top + k.height) spans.emplace_back(k.left, k.left + k.width);
        std::sort(spans.begin(), spans.end());
        int x = area.left;
        const int right = area.left + area.width;
        const auto copy = [&](int a, int b) {
            if (b > a) std::memcpy(to.row(y) + std::size_t{4} * a, from.row(y) + std::size_t{4} * a, std::size_t{4} * (b - a));
        };
        for (const auto& [l, r] : spans) {
            copy(x, std::min(l, right));
            x = std::max(x, r);
        }
        copy(x, right);
    }
}

}  // namespace

// After a grab of parts: the lagging parts it did not rewrite come from the
// screen, and `incoming` is then the whole new screen.
void FrameSource::level_stale_parts() {
    for (const platform::MonitorRect& r : lagging_) copy_outside(buffers_.screen, buffers_.incoming, r, changed_);
    lagging_.clear();
}

namespace {

bool same_parts(const platform::BgraPicture& a, const platform::BgraPicture& b,
                const std::vector<platform::MonitorRect>& parts) {
    for (const platform::MonitorRect& r : parts)
        for (int y = r.top; y < r.top + r.height; ++y)
            if (std::memcmp(a.row(y) + std::size_t{4} * r.left, b.row(y) + std::size_t{4} * r.left,
                            std::size_t{4} * r.width) != 0)
                return false;
    return true;
}

}  // namespace

void FrameSource::show(const ShownArea& area) {
    buffers_.monitors.shown = area;
    capture_->area = area.rect;
    if (!area.notice.empty()) log("monitors: " + area.notice);
    // A fresh capturer on the area: the one open may have nothing new to
    // report on a still screen, yet the new area needs a picture of its own.
    capture_->reopen();
    {
        std::lock_guard lock(flow_.mutex);
        flow_.settings.shown = area.rect;
    }
    tell(MSG_MONITOR_SHOWN, monitor_shown_json(shown_message(area)));
    buffers_.have_screen = false;  // the old area's picture is not this one's
    area_changed_ = true;
}

void FrameSource::tell(std::uint8_t type, const json& body) {
    try {
        send_json(conn_, type, body);
    } catch (const std::exception&) {
        stop_.set();
    }
}

Grab FrameSource::grab() {
    catch_up_incoming();
    const platform::CaptureResult result = capture_->grab(buffers_.incoming, changed_);
    if (result == platform::CaptureResult::failed) {
        changed_.clear();
        lagging_.clear();
        incoming_stale_ = true;
        clock_.sleep(stop_, CAPTURE_RETRY);
        forget_desktop();  // the next begin() attaches again and reopens
        return Grab::failed;
    }
    if (result == platform::CaptureResult::unchanged) {
        changed_.clear();  // `incoming` is as it was, lagging where it lagged
        return Grab::unchanged;
    }
    // Parts are only ever reported into a buffer level with the screen.
    const bool parts = !changed_.empty() && buffers_.have_screen && !incoming_stale_ &&
                       buffers_.incoming.width == buffers_.screen.width &&
                       buffers_.incoming.height == buffers_.screen.height;
    if (parts) {
        level_stale_parts();
    } else {
        changed_.clear();
        lagging_.clear();
    }
    // Damage does not always change pixels (a window redrawn the same).
    const bool same = buffers_.have_screen && (parts ? same_parts(buffers_.incoming, buffers_.screen, changed_)
                                                     : platform::same_pixels(buffers_.incoming, buffers_.screen));
    if (same) {
        changed_.clear();
        return Grab::unchanged;  // and `incoming` equals the screen
    }
    std::swap(buffers_.incoming, buffers_.screen);
    buffers_.have_screen = true;
    incoming_stale_ = !parts;
    lagging_ = changed_;  // `incoming` is now the screen before this change
    return Grab::changed;
}

std::optional<Rect> FrameSource::change_box() const {
    const platform::BgraPicture& now = screen();
    if (changed_.empty()) return diff_bbox(now, previous_screen());
    std::optional<Rect> box;
    for (const platform::MonitorRect& p : changed_)
        if (const auto b = diff_box(now, previous_screen(), {p.left, p.top, p.left + p.width, p.top + p.height}))
            box = box ? unite(*box, *b) : *b;
    return box;
}

void FrameSource::wait_for_flow(int below) {
    clock_.wait(stop_, FLOW_WAIT, [&](double slice) {
        std::unique_lock lock(flow_.mutex);
        return flow_.cv.wait_for(lock, std::chrono::duration<double>(slice),
                                 [&] { return flow_.settings.inflight < below || stop_.is_set(); });
    });
}

bool FrameSource::send(std::uint8_t type, std::span<const std::uint8_t> payload) {
    try {
        send_msg(conn_, type, payload.data(), payload.size());
    } catch (const std::exception&) {
        stop_.set();
        return false;
    }
    std::lock_guard lock(flow_.mutex);
    ++flow_.settings.inflight;
    return true;
}

double FrameSource::period() { return 1.0 / setting(&StreamSettings::fps); }

void FrameSource::pace(bool sent, double change_delay) {
    const double period = this->period();
    if (sent) {
        last_sent_ = start_;
        clock_.sleep(stop_, std::max(0.0, period - (clock_.now() - start_)));
        return;
    }
    const bool changed = clock_.wait(stop_, start_ + period - clock_.now(),
                                     [&](double slice) { return capture_->wait_for_change(slice); });
    // A change: capture it at once, or once the codec's delay has passed,
    // but never so soon that pictures go out faster than the frame rate.
    if (changed) clock_.sleep(stop_, std::max(change_delay, last_sent_ + period - clock_.now()));
}

void run_picture_loop(FrameSource& source, PictureCodec& codec) {
    while (!source.stopped() && codec.wanted(source)) {
        if (source.begin()) codec.desktop_changed();
        if (source.area_changed()) return;
        const Grab grab = source.grab();
        if (grab == Grab::failed) continue;
        if (!codec.prepare(source, grab)) {
            source.pace(false, codec.change_delay());
            continue;
        }
        source.wait_for_flow(codec.max_inflight());
        bool sent = false;
        if (!codec.send(source, sent)) return;
        source.pace(sent);
    }
}

}  // namespace orvane::agent
