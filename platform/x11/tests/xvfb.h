// A private X server for tests, and a way to run X tools against it.
//
//   orvane::test::Xvfb x;                       // starts Xvfb :N, N free
//   run_on_display(x.name(), {"xdotool", "getmouselocation"}).out
//
// Several test programs may start servers at once: a display number taken
// by another server in between is skipped.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace orvane::test {

class Xvfb {
public:
    // Starts `Xvfb :N -screen 0 1920x1080x24 -nolisten tcp -ac -noreset`
    // plus `extra_args` (for example {"-extension", "MIT-SHM"}) on the first
    // free N from 90, and waits until it accepts connections. Throws
    // std::runtime_error when no server comes up within `timeout`.
    // -noreset: by default a server resets itself, dropping connections
    // being made, each time its last client leaves.
    // With `user` (a login name, or a number: a user ID that needs no
    // account, the group ID the same; the test must run as root) the server
    // runs as that user, as one a user started would.
    explicit Xvfb(std::vector<std::string> extra_args = {},
                  std::chrono::milliseconds timeout = std::chrono::seconds(20), const std::string& user = "");
    ~Xvfb();  // kills and reaps the server
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& name() const { return name_; }  // ":N"
    int number() const { return number_; }

private:
    pid_t pid_ = -1;
    int number_ = -1;
    std::string name_;
};

// A user ID that the password database has no entry for, to run a
// server as a user without an account.
uid_t uid_without_account();

// posix_spawn attributes that start a child with SIGPIPE at its default
// action, as from a shell: tests ignore it for their own sockets, and an
// ignored signal would stay ignored in the child.
class SpawnAttributes {
public:
    SpawnAttributes();
    ~SpawnAttributes();
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

struct CommandResult {
    int exit_code = -1;  // -1 when it could not start, was killed or timed out
    std::string out;     // everything it wrote to standard output
};

// Runs `argv` (looked up in PATH) with DISPLAY set to `display`, feeding it
// `input` on standard input, and waits for it to exit. A program that
// leaves a background child holding standard output (xclip -i) is fine:
// its output is taken up to its own exit.
CommandResult run_on_display(const std::string& display, const std::vector<std::string>& argv,
                             const std::string& input = {},
                             std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace orvane::test
