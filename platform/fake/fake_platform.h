// A scriptable platform for tests: it records every injected event and
// desktop call, and plays back scripted screens, sessions, prompt answers
// and clipboard contents. Thread-safe: tests script it while agent threads
// use it.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "orvane/platform/platform.h"

namespace orvane::platform::fake {

struct InputCall {
    enum Kind { cursor, mouse, key } kind;
    int a = 0, b = 0, c = 0, d = 0;  // cursor: x,y; mouse: flags,dx,dy,data; key: vk,scan,flags
    bool operator==(const InputCall&) const = default;
};

class FakeInput : public InputInjector {
public:
    void set_cursor_pos(int x, int y) override;
    void mouse_event(std::uint32_t flags, int dx, int dy, int data) override;
    void keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags) override;
    std::uint16_t get_async_key_state(int vk) override;

    void press(int vk, bool down);  // scripts the key state
    std::vector<InputCall> calls() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<InputCall> calls_;
    std::map<int, bool> down_;
};

class FakeDesktops : public Desktops {
public:
    std::optional<DesktopHandle> open_input_desktop() override;
    std::string desktop_name(DesktopHandle desk) override;
    bool set_thread_desktop(DesktopHandle desk) override;
    void close_desktop(DesktopHandle desk) override;
    void make_dpi_aware() override;

    void set_input_desktop(const std::string& name);  // e.g. "Winlogon"
    void fail_open(bool fail);
    void fail_attach(bool fail);
    int open_handles() const;  // opened and not yet closed
    int dpi_calls() const;

private:
    mutable std::mutex mutex_;
    std::string input_name_ = "Default";
    bool fail_open_ = false, fail_attach_ = false;
    DesktopHandle next_ = 1;
    std::map<DesktopHandle, std::string> open_;
    int dpi_calls_ = 0;
};

class FakeClipboard : public Clipboard {
public:
    std::optional<std::string> get_text() override;
    bool set_text(const std::string& utf8) override;
    std::vector<std::string> writes() const;  // every set_text, in order
    void fail_reads(int count);  // the next `count` reads throw ClipboardError

private:
    mutable std::mutex mutex_;
    int failing_reads_ = 0;
    std::optional<std::string> text_;
    std::vector<std::string> writes_;
};

// Scripted folders. Users have no home until set_home; own profile and
// public folder start as the system's temporary folder so that nothing is
// written relative to the working directory.
class FakeFolders : public Folders {
public:
    std::optional<std::filesystem::path> home_of_user(const std::string& user) override;
    std::filesystem::path own_profile() override;
    std::filesystem::path public_folder() override;
    // Records the user and changes nothing; throws std::runtime_error with
    // the reason while refusing.
    std::unique_ptr<FileIdentity> act_as(const std::string& user) override;
    // Every act_as refuses with `reason` ("" ends the refusal), as the real
    // ones do when the desktop's user cannot be told.
    void refuse(const std::string& reason);

    void set_home(const std::string& user, const std::filesystem::path& home);
    std::vector<std::string> acted_as() const;  // every act_as user, in order
    void set_own_profile(const std::filesystem::path& dir);
    void set_public_folder(const std::filesystem::path& dir);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::filesystem::path> homes_;
    std::filesystem::path own_, public_;
    bool own_set_ = false, public_set_ = false;
    std::vector<std::string> acted_as_;
    std::string refusal_;
};

// Sessions and their message boxes. Each box's answer is scripted per
// session; a box without a script waits until `answer()` is called or its
// time-out passes (in real time, scaled by `time_scale`).
class FakeSessions : public Sessions {
public:
    SessionId process_session_id() override;
    std::vector<SessionId> active_sessions() override;
    int send_message(SessionId session, const std::string& title, const std::string& text,
                     int timeout_seconds) override;
    std::string session_user(SessionId session) override;
    // Every box shown now returns 0 at once.
    void close_messages() override;

    void set_process_session(SessionId id);
    void set_active(std::vector<SessionId> ids);
    // active_sessions() takes this long (real seconds), like a hung system call.
    void set_enumeration_delay(double seconds);
    void set_user(SessionId id, const std::string& user);
    // The box in `session` answers `result` after `delay_seconds`.
    void script_answer(SessionId session, int result, double delay_seconds);
    // Divides every wait, so a 30-second time-out can pass in 30 ms.
    void set_time_scale(double scale);

    struct Shown {
        SessionId session;
        std::string title, text;
        int timeout;
    };
    std::vector<Shown> shown() const;
    int closed() const;  // close_messages calls

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    SessionId own_ = 1;
    std::vector<SessionId> active_{1};
    std::map<SessionId, std::string> users_;
    struct Script {
        int result;
        double delay;
    };
    std::map<SessionId, Script> scripts_;
    double time_scale_ = 1.0;
    double enumeration_delay_ = 0;
    std::vector<Shown> shown_;
    int closed_ = 0;
};

// Plays back a queue of scripted pictures; when the queue is empty the last
// picture stays on screen and capture reports `unchanged`, except to a
// capturer that has not captured yet, which sees that picture as a change
// (a real capturer's first picture is the screen as it is). Capturers made
// while `set_pushing(true)` holds push instead: each has a thread that hands
// every queued picture to its sink as it arrives.
class FakeScreen {
public:
    explicit FakeScreen(MonitorRect monitor = {0, 0, 1920, 1080});
    void push(BgraPicture picture);
    // One primary monitor named "fake-0" at `monitor`.
    void set_monitor(MonitorRect monitor);
    void set_monitors(std::vector<Monitor> monitors);
    void set_pushing(bool pushing);
    bool pushing() const;
    // Every pushing capturer reports its stream broken and pushes no more.
    void break_streams();
    int captures() const;  // capture calls, for "no work on a still screen"
    // The area the newest show_area call chose (nullopt: the primary).
    std::optional<MonitorRect> shown_area() const;
    // false: capturers show only the primary, as a backend without areas.
    void set_areas_supported(bool supported);
    // true: polled capturers report changes as a damage-tracking backend
    // does: capture_changes rewrites only the rows that differ from the
    // picture before, one part per run of such rows, cut to the columns
    // that differ.
    void set_reports_parts(bool reports);
    int streams_started() const;

private:
    friend class FakeCapturer;
    friend class FakePushingCapturer;
    mutable std::mutex mutex_;
    std::condition_variable pushed_;
    std::vector<Monitor> monitors_;
    std::deque<BgraPicture> queue_;
    std::optional<BgraPicture> on_screen_;  // the newest picture taken from the queue
    int captures_ = 0;
    std::optional<MonitorRect> area_;
    bool areas_supported_ = true;
    bool reports_parts_ = false;
    bool pushing_ = false;
    int breaks_ = 0;  // break_streams calls
    int streams_ = 0;
};

// Everything above, installed as the current platform.
struct FakePlatform {
    std::shared_ptr<FakeInput> input = std::make_shared<FakeInput>();
    std::shared_ptr<FakeDesktops> desktops = std::make_shared<FakeDesktops>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeSessions> sessions = std::make_shared<FakeSessions>();
    std::shared_ptr<FakeFolders> folders = std::make_shared<FakeFolders>();
    std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();

    // Installs these objects with platform::install.
    void install();
};

// A solid BGRA picture.
BgraPicture solid_picture(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r);

}  // namespace orvane::platform::fake
