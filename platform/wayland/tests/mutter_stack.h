// A headless GNOME desktop for tests: dbus-run-session with pipewire,
// wireplumber and `mutter --headless --no-x11 --virtual-monitor WxH`, run
// as an ordinary user (nobody when the test runs as root) with a private
// runtime folder of mode 0700, and a Wayland client of the test on it.
//
//   MutterStack desktop;                   // up within the time-out, or throws
//   TestClient window(desktop, program);   // its "ready" line read
//   window.send("pattern 1"); window.wait_for("press ", 5s);
//
// Everything started is one process group, ended and reaped on destruction.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvane/platform/desktop_backends.h"

namespace orvane::test {

// The machine lacks a program the stack needs: the tests are skipped.
class StackUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A child in a process group of its own, as `uid` when the test is root.
class GroupProcess {
public:
    GroupProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::optional<uid_t> uid,
                 int stdin_fd, int stdout_fd, int stderr_fd);
    ~GroupProcess();  // SIGTERM to the group, SIGKILL after a bound, reaped
    GroupProcess(const GroupProcess&) = delete;
    GroupProcess& operator=(const GroupProcess&) = delete;
    pid_t pid() const { return pid_; }
    bool running();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

class MutterStack {
public:
    explicit MutterStack(int width = 1920, int height = 1080,
                         std::chrono::milliseconds timeout = std::chrono::seconds(40));
    ~MutterStack();
    MutterStack(const MutterStack&) = delete;
    MutterStack& operator=(const MutterStack&) = delete;

    // What an agent in this session would have in its environment.
    platform::SessionEnvironment environment() const;
    std::optional<uid_t> user() const { return uid_; }
    const std::string& runtime_dir() const { return runtime_dir_; }
    std::string log() const;  // what the stack's programs wrote

private:
    std::optional<uid_t> uid_;
    std::string runtime_dir_;
    std::string bus_address_;
    std::unique_ptr<GroupProcess> session_;
};

class TestClient {
public:
    // Starts `program` on the stack's Wayland socket as its user and waits
    // for its "ready" line. Throws StackUnavailable when it answers
    // "unavailable REASON" (its toolkit is not installed), else
    // std::runtime_error.
    TestClient(const MutterStack& stack, const std::string& program,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    void send(const std::string& line);
    // The first unread line that `match` accepts, within `timeout`; lines
    // before it are consumed.
    std::optional<std::string> wait_for(const std::function<bool(const std::string&)>& match,
                                        std::chrono::milliseconds timeout);
    std::optional<std::string> wait_for(const std::string& prefix, std::chrono::milliseconds timeout);
    // Every line that arrives within `quiet` of the one before.
    std::vector<std::string> drain(std::chrono::milliseconds quiet);
    int width() const { return width_; }
    int height() const { return height_; }

private:
    std::optional<std::string> next_line(std::chrono::steady_clock::time_point deadline);

    int to_child_ = -1, from_child_ = -1;
    std::string pending_;
    std::unique_ptr<GroupProcess> process_;
    int width_ = 0, height_ = 0;
};

// Hex of UTF-8 bytes, as the client writes and reads clipboard text.
std::string to_hex(const std::string& bytes);
std::string from_hex(const std::string& hex);

}  // namespace orvane::test
