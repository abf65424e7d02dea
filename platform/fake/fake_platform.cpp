#include "fake_platform.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

namespace orvane::platform::fake {

// ---- FakeInput ------------------------------------------------------------

void FakeInput::set_cursor_pos(int x, int y) {
    std::lock_guard lock(mutex_);
    calls_.push_back({InputCall::cursor, x, y});
}

void FakeInput::mouse_event(std::uint32_t flags, int dx, int dy, int data) {
    std::lock_guard lock(mutex_);
    calls_.push_back({InputCall::mouse, static_cast<int>(flags), dx, dy, data});
}

void FakeInput::keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    calls_.push_back({InputCall::key, vk, scan, static_cast<int>(flags)});
    down_[vk] = (flags & KEYUP) == 0;
}

std::uint16_t FakeInput::get_async_key_state(int vk) {
    std::lock_guard lock(mutex_);
    const auto it = down_.find(vk);
    return it != down_.end() && it->second ? 0x8000 : 0;
}

void FakeInput::press(int vk, bool down) {
    std::lock_guard lock(mutex_);
    down_[vk] = down;
}

std::vector<InputCall> FakeInput::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeInput::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// ---- FakeDesktops -----------------------------------------------------------

std::optional<DesktopHandle> FakeDesktops::open_input_desktop() {
    std::lock_guard lock(mutex_);
    if (fail_open_) return std::nullopt;
    const DesktopHandle h = next_++;
    open_[h] = input_name_;
    return h;
}

std::string FakeDesktops::desktop_name(DesktopHandle desk) {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(desk);
    return it == open_.end() ? "" : it->second;
}

bool FakeDesktops::set_thread_desktop(DesktopHandle) {
    std::lock_guard lock(mutex_);
    return !fail_attach_;
}

void FakeDesktops::close_desktop(DesktopHandle desk) {
    std::lock_guard lock(mutex_);
    open_.erase(desk);
}

void FakeDesktops::make_dpi_aware() {
    std::lock_guard lock(mutex_);
    ++dpi_calls_;
}

void FakeDesktops::set_input_desktop(const std::string& name) {
    std::lock_guard lock(mutex_);
    input_name_ = name;
}

void FakeDesktops::fail_open(bool fail) {
    std::lock_guard lock(mutex_);
    fail_open_ = fail;
}

void FakeDesktops::fail_attach(bool fail) {
    std::lock_guard lock(mutex_);
    fail_attach_ = fail;
}

int FakeDesktops::open_handles() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(open_.size());
}

int FakeDesktops::dpi_calls() const {
    std::lock_guard lock(mutex_);
    return dpi_calls_;
}

// ---- FakeClipboard ----------------------------------------------------------

std::optional<std::string> FakeClipboard::get_text() {
    std::lock_guard lock(mutex_);
    if (failing_reads_ > 0) {
        --failing_reads_;
        throw ClipboardError("clipboard: held open by another program");
    }
    return text_;
}

void FakeClipboard::fail_reads(int count) {
    std::lock_guard lock(mutex_);
    failing_reads_ = count;
}

bool FakeClipboard::set_text(const std::string& utf8) {
    std::lock_guard lock(mutex_);
    text_ = utf8;
    writes_.push_back(utf8);
    return true;
}

std::vector<std::string> FakeClipboard::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

// ---- FakeFolders ------------------------------------------------------------

std::optional<std::filesystem::path> FakeFolders::home_of_user(const std::string& user) {
    std::lock_guard lock(mutex_);
    const auto it = homes_.find(user);
    if (it == homes_.end()) return std::nullopt;
    return it->second;
}

std::filesystem::path FakeFolders::own_profile() {
    std::lock_guard lock(mutex_);
    return own_set_ ? own_ : std::filesystem::temp_directory_path();
}

std::filesystem::path FakeFolders::public_folder() {
    std::lock_guard lock(mutex_);
    return public_set_ ? public_ : std::filesystem::temp_directory_path();
}

std::unique_ptr<FileIdentity> FakeFolders::act_as(const std::string& user) {
    std::lock_guard lock(mutex_);
    acted_as_.push_back(user);
    if (!refusal_.empty()) throw std::runtime_error(refusal_);
    return nullptr;
}

void FakeFolders::refuse(const std::string& reason) {
    std::lock_guard lock(mutex_);
    refusal_ = reason;
}

std::vector<std::string> FakeFolders::acted_as() const {
    std::lock_guard lock(mutex_);
    return acted_as_;
}

void FakeFolders::set_home(const std::string& user, const std::filesystem::path& home) {
    std::lock_guard lock(mutex_);
    homes_[user] = home;
}

void FakeFolders::set_own_profile(const std::filesystem::path& dir) {
    std::lock_guard lock(mutex_);
    own_ = dir;
    own_set_ = true;
}

void FakeFolders::set_public_folder(const std::filesystem::path& dir) {
    std::lock_guard lock(mutex_);
    public_ = dir;
    public_set_ = true;
}

// ---- FakeSessions -----------------------------------------------------------

SessionId FakeSessions::process_session_id() {
    std::lock_guard lock(mutex_);
    return own_;
}

std::vector<SessionId> FakeSessions::active_sessions() {
    double delay = 0;
    {
        std::lock_guard lock(mutex_);
        delay = enumeration_delay_;
    }
    if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    std::lock_guard lock(mutex_);
    return active_;
}

void FakeSessions::set_enumeration_delay(double seconds) {
    std::lock_guard lock(mutex_);
    enumeration_delay_ = seconds;
}

int FakeSessions::send_message(SessionId session, const std::string& title, const std::string& text,
                               int timeout_seconds) {
    std::unique_lock lock(mutex_);
    shown_.push_back({session, title, text, timeout_seconds});
    const auto start = std::chrono::steady_clock::now();
    auto scaled = [&](double seconds) {
        return start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(seconds / time_scale_));
    };
    const auto timeout_at = scaled(timeout_seconds);
    const int closed_before = closed_;
    for (;;) {
        if (closed_ != closed_before) return 0;
        const auto it = scripts_.find(session);
        if (it != scripts_.end()) {
            const auto answer_at = scaled(it->second.delay);
            if (answer_at <= timeout_at) {
                if (changed_.wait_until(lock, answer_at) == std::cv_status::timeout) {
                    const auto again = scripts_.find(session);
                    if (again != scripts_.end()) return again->second.result;
                }
                continue;
            }
        }
        if (changed_.wait_until(lock, timeout_at) == std::cv_status::timeout) return ANSWER_TIMEOUT;
    }
}

void FakeSessions::close_messages() {
    {
        std::lock_guard lock(mutex_);
        ++closed_;
    }
    changed_.notify_all();
}

int FakeSessions::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::string FakeSessions::session_user(SessionId session) {
    std::lock_guard lock(mutex_);
    const auto it = users_.find(session);
    return it == users_.end() ? "" : it->second;
}

void FakeSessions::set_process_session(SessionId id) {
    std::lock_guard lock(mutex_);
    own_ = id;
}

void FakeSessions::set_active(std::vector<SessionId> ids) {
    std::lock_guard lock(mutex_);
    active_ = std::move(ids);
}

void FakeSessions::set_user(SessionId id, const std::string& user) {
    std::lock_guard lock(mutex_);
    users_[id] = user;
}

void FakeSessions::script_answer(SessionId session, int result, double delay_seconds) {
    {
        std::lock_guard lock(mutex_);
        scripts_[session] = {result, delay_seconds};
    }
    changed_.notify_all();
}

void FakeSessions::set_time_scale(double scale) {
    std::lock_guard lock(mutex_);
    time_scale_ = scale;
}

std::vector<FakeSessions::Shown> FakeSessions::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

// ---- FakeScreen -------------------------------------------------------------

class FakeCapturer : public ScreenCapturer {
public:
    explicit FakeCapturer(std::shared_ptr<FakeScreen> screen) : screen_(std::move(screen)) {}

    std::vector<Monitor> monitors() override {
        std::lock_guard lock(screen_->mutex_);
        return screen_->monitors_;
    }

    bool show_area(const std::optional<MonitorRect>& area) override {
        std::lock_guard lock(screen_->mutex_);
        if (!screen_->areas_supported_) return false;
        screen_->area_ = area;
        return true;
    }

    CaptureResult capture(BgraPicture& out) override {
        std::lock_guard lock(screen_->mutex_);
        ++screen_->captures_;
        const bool first = std::exchange(first_, false);
        if (screen_->queue_.empty()) {
            if (!first || !screen_->on_screen_) return CaptureResult::unchanged;
            out = *screen_->on_screen_;
            return CaptureResult::changed;
        }
        out = std::move(screen_->queue_.front());
        screen_->queue_.pop_front();
        screen_->on_screen_ = out;
        return CaptureResult::changed;
    }

    bool wait_for_change(double seconds) override {
        std::unique_lock lock(screen_->mutex_);
        return screen_->pushed_.wait_for(lock, std::chrono::duration<double>(seconds),
                                         [&] { return !screen_->queue_.empty(); });
    }

    bool captures_parts() const override {
        std::lock_guard lock(screen_->mutex_);
        return screen_->reports_parts_;
    }

    CaptureResult capture_changes(BgraPicture& kept, std::vector<MonitorRect>& changed) override {
        changed.clear();
        std::optional<BgraPicture> before;
        {
            std::lock_guard lock(screen_->mutex_);
            if (!screen_->reports_parts_ || first_ || screen_->queue_.empty()) before.reset();
            else before = screen_->on_screen_;
        }
        const CaptureResult result = capture(next_);
        if (result != CaptureResult::changed) return result;
        if (!before || before->width != next_.width || before->height != next_.height || kept.width != next_.width ||
            kept.height != next_.height) {
            kept = next_;
            return result;
        }
        // One part per run of rows that differ, cut to the columns that differ.
        const auto row_differs = [&](int y) {
            return std::memcmp(before->row(y), next_.row(y), before->row_bytes()) != 0;
        };
        for (int y = 0; y < next_.height;) {
            if (!row_differs(y)) {
                ++y;
                continue;
            }
            const int top = y;
            int left = next_.width, right = 0;
            for (; y < next_.height && row_differs(y); ++y)
                for (int x = 0; x < next_.width; ++x)
                    if (std::memcmp(before->row(y) + 4 * x, next_.row(y) + 4 * x, 4) != 0) {
                        left = std::min(left, x);
                        right = std::max(right, x + 1);
                    }
            changed.push_back({left, top, right - left, y - top});
            for (int r = top; r < y; ++r)
                std::memcpy(kept.row(r) + 4 * left, next_.row(r) + 4 * left, std::size_t{4} * (right - left));
        }
        return changed.empty() ? CaptureResult::unchanged : result;
    }

protected:
    std::shared_ptr<FakeScreen> screen_;
    bool first_ = true;  // no capture yet
    BgraPicture next_;   // the picture a capture of parts is taken from
};

// Capture calls report nothing new; its thread delivers instead.
class FakePushingCapturer : public FakeCapturer {
public:
    using FakeCapturer::FakeCapturer;

    ~FakePushingCapturer() override {
        if (!thread_.joinable()) return;
        thread_.request_stop();
        {
            std::lock_guard lock(screen_->mutex_);  // the thread is waiting, or sees the request
        }
        screen_->pushed_.notify_all();
        thread_.join();
    }

    // Polled without being started, it has nothing to tell.
    CaptureResult capture(BgraPicture&) override { return CaptureResult::unchanged; }
    bool wait_for_change(double seconds) override { return ScreenCapturer::wait_for_change(seconds); }

    bool start(std::shared_ptr<FrameSink> sink) override {
        int breaks = 0;
        {
            std::lock_guard lock(screen_->mutex_);
            ++screen_->streams_;
            breaks = screen_->breaks_;
        }
        thread_ = std::jthread([this, sink = std::move(sink), breaks](std::stop_token stop) {
            std::unique_lock lock(screen_->mutex_);
            for (;;) {
                screen_->pushed_.wait(lock, [&] {
                    return stop.stop_requested() || screen_->breaks_ != breaks || !screen_->queue_.empty();
                });
                if (stop.stop_requested()) return;
                if (screen_->breaks_ != breaks) {
                    lock.unlock();
                    sink->broken();
                    return;
                }
                BgraPicture picture = std::move(screen_->queue_.front());
                screen_->queue_.pop_front();
                lock.unlock();
                sink->frame(picture);
                lock.lock();
            }
        });
        return true;
    }

private:
    std::jthread thread_;
};

FakeScreen::FakeScreen(MonitorRect monitor) { set_monitor(monitor); }

void FakeScreen::push(BgraPicture picture) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(picture));
    }
    pushed_.notify_all();
}

void FakeScreen::set_monitor(MonitorRect monitor) { set_monitors({Monitor{0, monitor, true, "fake-0"}}); }

void FakeScreen::set_monitors(std::vector<Monitor> monitors) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
}

void FakeScreen::set_pushing(bool pushing) {
    std::lock_guard lock(mutex_);
    pushing_ = pushing;
}

bool FakeScreen::pushing() const {
    std::lock_guard lock(mutex_);
    return pushing_;
}

void FakeScreen::break_streams() {
    {
        std::lock_guard lock(mutex_);
        ++breaks_;
    }
    pushed_.notify_all();
}

int FakeScreen::captures() const {
    std::lock_guard lock(mutex_);
    return captures_;
}

void FakeScreen::set_reports_parts(bool reports) {
    std::lock_guard lock(mutex_);
    reports_parts_ = reports;
}

void FakeScreen::set_areas_supported(bool supported) {
    std::lock_guard lock(mutex_);
    areas_supported_ = supported;
}

std::optional<MonitorRect> FakeScreen::shown_area() const {
    std::lock_guard lock(mutex_);
    return area_;
}

int FakeScreen::streams_started() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

// ---- FakePlatform -----------------------------------------------------------

void FakePlatform::install() {
    Platform p;
    p.input = input;
    p.desktops = desktops;
    p.clipboard = clipboard;
    p.sessions = sessions;
    p.folders = folders;
    auto screen_ref = screen;
    p.make_capturer = [screen_ref]() -> std::unique_ptr<ScreenCapturer> {
        if (screen_ref->pushing()) return std::make_unique<FakePushingCapturer>(screen_ref);
        return std::make_unique<FakeCapturer>(screen_ref);
    };
    platform::install(std::move(p));
}

BgraPicture solid_picture(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    BgraPicture pic{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (std::size_t i = 0; i < pic.pixels.size(); i += 4) {
        pic.pixels[i] = b;
        pic.pixels[i + 1] = g;
        pic.pixels[i + 2] = r;
        pic.pixels[i + 3] = 255;
    }
    return pic;
}

}  // namespace orvane::platform::fake
