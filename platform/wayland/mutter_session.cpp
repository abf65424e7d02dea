#include "mutter_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "session_bus.h"

namespace orvane::platform::wayland {

namespace {

constexpr const char* RD_NAME = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* RD_PATH = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* RD_SESSION = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* SC_NAME = "org.gnome.Mutter.ScreenCast";
constexpr const char* SC_PATH = "/org/gnome/Mutter/ScreenCast";
constexpr const char* SC_SESSION = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* SC_STREAM = "org.gnome.Mutter.ScreenCast.Stream";
constexpr std::uint64_t CALL_TIMEOUT_US = 2'000'000;
// How long windows are given to bind a keyboard that the seat gained; a
// key sent sooner waits (only a session's first keys can).
constexpr std::chrono::milliseconds KEYBOARD_SETTLE{1000};
constexpr unsigned CURSOR_HIDDEN = 0;  // as on X11, the picture holds no pointer
// The clipboard text types offered and asked for, best first.
constexpr const char* TEXT_TYPES[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING", "TEXT"};

// A descriptor closed on every path.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

std::string read_object_path(sd_bus_message* reply) {
    const char* path = nullptr;
    if (sd_bus_message_read(reply, "o", &path) < 0 || !path) return {};
    return path;
}

// "position" and "size" of a stream's Parameters (a{sv} of (ii) each).
MonitorRect parse_parameters(sd_bus_message* m) {
    MonitorRect rect;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return rect;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(m, "s", &key);
        const std::string name = key ? key : "";
        int a = 0, b = 0;
        if ((name == "position" || name == "size") && sd_bus_message_enter_container(m, 'v', "(ii)") > 0) {
            sd_bus_message_read(m, "(ii)", &a, &b);
            sd_bus_message_exit_container(m);
            if (name == "position") {
                rect.left = a;
                rect.top = b;
            } else {
                rect.width = a;
                rect.height = b;
            }
        } else {
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return rect;
}

void read_strings(sd_bus_message* m, std::vector<std::string>& out) {
    char** list = nullptr;
    if (sd_bus_message_read_strv(m, &list) < 0 || !list) return;
    for (char** s = list; *s; ++s) {
        out.emplace_back(*s);
        std::free(*s);
    }
    std::free(list);
}

// The mime types of a SelectionOwnerChanged's options, and whether the
// session itself is the owner.
void parse_owner_options(sd_bus_message* m, std::vector<std::string>& types, bool& ours) {
    types.clear();
    ours = false;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(m, "s", &key);
        const std::string name = key ? key : "";
        if (name == "mime-types" && sd_bus_message_enter_container(m, 'v', "(as)") > 0) {
            // mutter sends the list inside a structure.
            if (sd_bus_message_enter_container(m, 'r', "as") > 0) {
                read_strings(m, types);
                sd_bus_message_exit_container(m);
            }
            sd_bus_message_exit_container(m);
        } else if (name == "mime-types" && sd_bus_message_enter_container(m, 'v', "as") > 0) {
            read_strings(m, types);
            sd_bus_message_exit_container(m);
        } else if (name == "session-is-owner" && sd_bus_message_enter_container(m, 'v', "b") > 0) {
            int value = 0;
            sd_bus_message_read(m, "b", &value);
            ours = value != 0;
            sd_bus_message_exit_container(m);
        } else {
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
}

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

struct MutterSession::State {
    BusPtr bus;
    std::string rd_session, sc_session, stream;
    std::uint32_t node = 0;
    bool node_known = false;
    MonitorRect rect;
    std::atomic<bool> alive{true};

    mutable std::mutex mutex;  // the bus and everything below
    std::vector<std::string> offered;  // mime types of the selection's owner
    bool we_own = false;
    std::string our_text;
    SlotPtr closed_slot, owner_slot, transfer_slot, node_slot;

    Fd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::jthread reader;

    // When keys may be sent: windows have bound the seat's keyboard.
    std::chrono::steady_clock::time_point keys_from;
    bool reported_failure = false;  // the first refused call is logged, not every one
    void give_seat_a_keyboard();
    // The steps of opening a session, in the order they are taken.
    std::string create_remote_desktop();  // returns its session id
    void create_screen_cast(const std::string& remote_desktop_id);
    void record_primary_monitor();
    void watch_signals();
    void start();
    void wait_for_stream_node(std::chrono::milliseconds timeout);
    void read_stream_parameters();
    void enable_clipboard();
    bool call(const char* iface, const char* method, const char* types, ...);
    void serve_transfer(const std::string& type, std::uint32_t serial);
    void read_bus(std::stop_token stop);
};

bool MutterSession::State::call(const char* iface, const char* method, const char* types, ...) {
    std::lock_guard lock(mutex);
    if (!alive) return false;
    MessagePtr m;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus.get(), &raw, RD_NAME, rd_session.c_str(), iface, method);
    if (r < 0) return false;
    m.reset(raw);
    va_list ap;
    va_start(ap, types);
    r = sd_bus_message_appendv(m.get(), types, ap);
    va_end(ap);
    if (r < 0) return false;
    // Answered calls keep the events in order with the compositor's view
    // and tell a closed session apart; a local round trip is short.
    BusError error;
    r = sd_bus_call(bus.get(), m.get(), CALL_TIMEOUT_US, error.get(), nullptr);
    if (r < 0) {
        if (!reported_failure) std::cerr << "orvane-agent: mutter refused " << method << ": " << error.text(r) << "\n";
        reported_failure = true;
        // A session that went without its Closed signal is gone as well.
        if (r == -ENOTCONN || r == -ECONNRESET || sd_bus_error_has_name(error.get(), SD_BUS_ERROR_UNKNOWN_OBJECT) ||
            sd_bus_error_has_name(error.get(), SD_BUS_ERROR_UNKNOWN_METHOD))
            alive = false;
        return false;
    }
    return true;
}

// mutter makes a session's virtual keyboard with its first key press, and
// only then does the seat of a desktop without a keyboard announce one;
// windows bind it when they hear of it, so that first key reached none of
// them. A press of NoSymbol, which no key makes, makes the device and types
// nothing (mutter logs that it found no key for it), and keys wait until
// the windows have had time to bind the keyboard.
void MutterSession::State::give_seat_a_keyboard() {
    constexpr unsigned NO_SYMBOL = 0;
    BusError error;
    const int r = sd_bus_call_method(bus.get(), RD_NAME, rd_session.c_str(), RD_SESSION, "NotifyKeyboardKeysym",
                                     error.get(), nullptr, "ub", NO_SYMBOL, 1);
    if (r < 0)
        std::cerr << "orvane-agent: mutter gave no keyboard ahead of the first key (" << error.text(r)
                  << "); that key may be lost\n";
    else
        keys_from = std::chrono::steady_clock::now() + KEYBOARD_SETTLE;
}

void MutterSession::State::serve_transfer(const std::string& type, std::uint32_t serial) {
    BusError error;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_call_method(bus.get(), RD_NAME, rd_session.c_str(), RD_SESSION, "SelectionWrite", error.get(),
                               &raw, "u", serial);
    MessagePtr reply(raw);
    bool ok = false;
    if (r >= 0) {
        int fd = -1;
        if (sd_bus_message_read(reply.get(), "h", &fd) >= 0 && fd >= 0) {
            // The descriptor belongs to the message: write through a copy.
            Fd out(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
            const bool is_text = std::find(std::begin(TEXT_TYPES), std::end(TEXT_TYPES), type) != std::end(TEXT_TYPES);
            ok = out.get() >= 0 && we_own && is_text && write_all(out.get(), our_text);
        }
    }
    sd_bus_call_method(bus.get(), RD_NAME, rd_session.c_str(), RD_SESSION, "SelectionWriteDone", nullptr, nullptr,
                       "ub", serial, ok ? 1 : 0);
}

void MutterSession::State::read_bus(std::stop_token stop) {
    while (!stop.stop_requested() && alive) {
        int fd = -1;
        short events = 0;
        {
            std::lock_guard lock(mutex);
            int r = 0;
            while ((r = sd_bus_process(bus.get(), nullptr)) > 0) {
            }
            if (r < 0) {
                alive = false;
                break;
            }
            fd = sd_bus_get_fd(bus.get());
            events = static_cast<short>(sd_bus_get_events(bus.get()));
        }
        pollfd fds[2] = {{fd, events, 0}, {wake.get(), POLLIN, 0}};
        ::poll(fds, 2, 500);  // the stop token is looked at at least this often
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wake.get(), &count, sizeof(count));
        }
    }
}

std::string MutterSession::State::create_remote_desktop() {
    BusError error;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_call_method(bus.get(), RD_NAME, RD_PATH, RD_NAME, "CreateSession", error.get(), &raw, "");
    const MessagePtr reply(raw);
    if (r < 0) throw SessionRefused("mutter's remote desktop refused a session: " + error.text(r));
    rd_session = read_object_path(reply.get());

    char* id = nullptr;
    r = sd_bus_get_property_string(bus.get(), RD_NAME, rd_session.c_str(), RD_SESSION, "SessionId", error.get(), &id);
    if (r < 0 || !id) throw SessionRefused("mutter's remote desktop session has no id: " + error.text(r));
    const std::string session_id = id;
    std::free(id);
    return session_id;
}

void MutterSession::State::create_screen_cast(const std::string& remote_desktop_id) {
    BusError error;
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_call_method(bus.get(), SC_NAME, SC_PATH, SC_NAME, "CreateSession", error.get(), &raw, "a{sv}",
                                     1, "remote-desktop-session-id", "s", remote_desktop_id.c_str());
    const MessagePtr reply(raw);
    if (r < 0) throw SessionRefused("mutter's screen cast refused a session: " + error.text(r));
    sc_session = read_object_path(reply.get());
}

void MutterSession::State::record_primary_monitor() {
    BusError error;
    sd_bus_message* raw = nullptr;
    // "": the primary monitor.
    const int r = sd_bus_call_method(bus.get(), SC_NAME, sc_session.c_str(), SC_SESSION, "RecordMonitor", error.get(),
                                     &raw, "sa{sv}", "", 1, "cursor-mode", "u", CURSOR_HIDDEN);
    const MessagePtr reply(raw);
    if (r < 0) throw SessionRefused("mutter cannot record the primary monitor: " + error.text(r));
    stream = read_object_path(reply.get());
}

void MutterSession::State::watch_signals() {
    sd_bus_slot* slot = nullptr;
    const auto on_node = [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
        auto* st = static_cast<State*>(data);
        std::uint32_t node = 0;
        if (sd_bus_message_read(m, "u", &node) >= 0) {
            st->node = node;
            st->node_known = true;
        }
        return 0;
    };
    sd_bus_match_signal(bus.get(), &slot, SC_NAME, stream.c_str(), SC_STREAM, "PipeWireStreamAdded", on_node, this);
    node_slot.reset(slot);
    const auto on_closed = [](sd_bus_message*, void* data, sd_bus_error*) -> int {
        static_cast<State*>(data)->alive = false;
        return 0;
    };
    slot = nullptr;
    sd_bus_match_signal(bus.get(), &slot, RD_NAME, rd_session.c_str(), RD_SESSION, "Closed", on_closed, this);
    closed_slot.reset(slot);
    const auto on_owner = [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
        auto* st = static_cast<State*>(data);
        bool ours = false;
        parse_owner_options(m, st->offered, ours);
        if (!ours) st->we_own = false;
        return 0;
    };
    slot = nullptr;
    sd_bus_match_signal(bus.get(), &slot, RD_NAME, rd_session.c_str(), RD_SESSION, "SelectionOwnerChanged", on_owner,
                        this);
    owner_slot.reset(slot);
    const auto on_transfer = [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
        const char* type = nullptr;
        std::uint32_t serial = 0;
        if (sd_bus_message_read(m, "su", &type, &serial) >= 0 && type)
            static_cast<State*>(data)->serve_transfer(type, serial);
        return 0;
    };
    slot = nullptr;
    sd_bus_match_signal(bus.get(), &slot, RD_NAME, rd_session.c_str(), RD_SESSION, "SelectionTransfer", on_transfer,
                        this);
    transfer_slot.reset(slot);
}

void MutterSession::State::start() {
    BusError error;
    // A screen cast tied to a remote desktop session starts with it.
    const int r =
        sd_bus_call_method(bus.get(), RD_NAME, rd_session.c_str(), RD_SESSION, "Start", error.get(), nullptr, "");
    if (r < 0) throw SessionRefused("mutter refused to start the remote desktop session: " + error.text(r));
}

void MutterSession::State::wait_for_stream_node(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int r = 0;
    while (!node_known) {
        while ((r = sd_bus_process(bus.get(), nullptr)) > 0 && !node_known) {
        }
        if (r < 0) throw std::runtime_error("the session bus broke: " + std::string(std::strerror(-r)));
        if (node_known) break;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw SessionRefused("mutter started the screen cast but named no PipeWire stream");
        sd_bus_wait(bus.get(), static_cast<std::uint64_t>(left.count()));
    }
    node_slot.reset();
}

void MutterSession::State::read_stream_parameters() {
    BusError error;
    sd_bus_message* raw = nullptr;
    const int r =
        sd_bus_get_property(bus.get(), SC_NAME, stream.c_str(), SC_STREAM, "Parameters", error.get(), &raw, "a{sv}");
    const MessagePtr reply(raw);
    if (r >= 0) rect = parse_parameters(reply.get());
}

void MutterSession::State::enable_clipboard() {
    BusError error;
    sd_bus_call_method(bus.get(), RD_NAME, rd_session.c_str(), RD_SESSION, "EnableClipboard", error.get(), nullptr,
                       "a{sv}", 0);
}

MutterSession::MutterSession(const DesktopAddress& address, std::chrono::milliseconds timeout)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.bus = connect_session_bus(address.bus_address, address.owner);
    s.create_screen_cast(s.create_remote_desktop());
    s.record_primary_monitor();
    s.watch_signals();
    s.start();
    s.give_seat_a_keyboard();
    s.wait_for_stream_node(timeout);
    s.read_stream_parameters();
    s.enable_clipboard();
    s.reader = std::jthread([&s](std::stop_token stop) { s.read_bus(stop); });
}

MutterSession::~MutterSession() {
    State& s = *state_;
    s.reader.request_stop();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(s.wake.get(), &one, sizeof(one));
    if (s.reader.joinable()) s.reader.join();
    std::lock_guard lock(s.mutex);
    if (s.alive)
        sd_bus_call_method(s.bus.get(), RD_NAME, s.rd_session.c_str(), RD_SESSION, "Stop", nullptr, nullptr, "");
}

std::uint32_t MutterSession::node_id() const { return state_->node; }
MonitorRect MutterSession::monitor() const { return state_->rect; }
bool MutterSession::alive() const { return state_->alive; }

bool MutterSession::pointer_motion_absolute(double x, double y) {
    return state_->call(RD_SESSION, "NotifyPointerMotionAbsolute", "sdd", state_->stream.c_str(), x, y);
}

bool MutterSession::pointer_button(int evdev_button, bool pressed) {
    return state_->call(RD_SESSION, "NotifyPointerButton", "ib", evdev_button, pressed ? 1 : 0);
}

bool MutterSession::pointer_axis_discrete(unsigned axis, int steps) {
    return state_->call(RD_SESSION, "NotifyPointerAxisDiscrete", "ui", axis, steps);
}

bool MutterSession::keyboard_keycode(unsigned evdev_key, bool pressed) {
    std::this_thread::sleep_until(state_->keys_from);  // not holding the bus
    return state_->call(RD_SESSION, "NotifyKeyboardKeycode", "ub", evdev_key, pressed ? 1 : 0);
}

bool MutterSession::set_selection_text(const std::string& utf8) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!s.alive) return false;
    s.our_text = utf8;
    BusError error;
    const int r = sd_bus_call_method(s.bus.get(), RD_NAME, s.rd_session.c_str(), RD_SESSION, "SetSelection",
                                     error.get(), nullptr, "a{sv}", 1, "mime-types", "as", 3, TEXT_TYPES[0],
                                     TEXT_TYPES[1], TEXT_TYPES[2]);
    s.we_own = r >= 0;
    return s.we_own;
}

std::optional<std::string> MutterSession::read_selection_text(std::size_t limit, std::chrono::milliseconds timeout) {
    State& s = *state_;
    Fd in;
    {
        std::lock_guard lock(s.mutex);
        if (!s.alive) throw std::runtime_error("the remote desktop session has ended");
        // Changes of owner that arrived since the reader thread last ran.
        while (sd_bus_process(s.bus.get(), nullptr) > 0) {
        }
        if (s.we_own) return s.our_text;
        const char* type = nullptr;
        for (const char* wanted : TEXT_TYPES)
            if (!type && std::find(s.offered.begin(), s.offered.end(), wanted) != s.offered.end()) type = wanted;
        if (!type) return std::nullopt;
        BusError error;
        sd_bus_message* raw = nullptr;
        const int r = sd_bus_call_method(s.bus.get(), RD_NAME, s.rd_session.c_str(), RD_SESSION, "SelectionRead",
                                         error.get(), &raw, "s", type);
        MessagePtr reply(raw);
        if (r < 0) throw std::runtime_error("the clipboard cannot be read: " + error.text(r));
        int fd = -1;
        if (sd_bus_message_read(reply.get(), "h", &fd) < 0 || fd < 0)
            throw std::runtime_error("the clipboard cannot be read: no descriptor");
        in.reset(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    }
    if (in.get() < 0) throw std::runtime_error("the clipboard cannot be read: " + std::string(std::strerror(errno)));
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) throw std::runtime_error("the clipboard's owner did not answer in time");
        pollfd p{in.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        const ssize_t n = ::read(in.get(), buffer, sizeof(buffer));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) throw std::runtime_error("the clipboard cannot be read: " + std::string(std::strerror(errno)));
        if (n == 0) return text;
        if (text.size() + static_cast<std::size_t>(n) > limit) return std::nullopt;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

namespace {

bool has_name(sd_bus* bus, const char* name) {
    return sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetNameOwner", nullptr, nullptr, "s", name) >= 0;
}

// The program behind the Wayland socket, by the peer's process: only a
// name for the message that says what is supported. Any user can name a
// process "mutter", so it decides nothing. The socket is the user's to
// choose (their runtime folder names it): it is connected as them.
std::string compositor_name(const std::string& runtime_dir, const std::string& display, std::optional<uid_t> owner) {
    if (display.empty()) return {};
    const std::string path = display.front() == '/' ? display : runtime_dir + "/" + display;
    Fd fd(connect_unix_socket_as(path, owner));
    if (fd.get() < 0) return {};
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return {};
    std::ifstream comm("/proc/" + std::to_string(cred.pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace

CompositorCheck check_compositor(const DesktopAddress& address, const std::string& wayland_display) {
    CompositorCheck check;
    check.compositor = compositor_name(address.runtime_dir, wayland_display, address.owner);
    BusPtr bus = connect_session_bus(address.bus_address, address.owner);
    check.has_remote_desktop = has_name(bus.get(), RD_NAME);
    check.has_screen_cast = has_name(bus.get(), SC_NAME);
    return check;
}

}  // namespace orvane::platform::wayland
