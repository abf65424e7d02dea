#include "child_reaper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace orvane::platform {

namespace {

struct Watched {
    pid_t pid;
    int fd;  // its pidfd, readable once it ends; -1 where the kernel has none
};

// Whether the child has been reaped now, or was never ours to reap.
bool reaped(pid_t pid) {
    const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
    return done != 0 && !(done < 0 && errno == EINTR);
}

}  // namespace

ChildReaper::ChildReaper() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

ChildReaper::~ChildReaper() {
    thread_.request_stop();
    thread_.join();
    ::close(wake_fd_);
}

ChildReaper& ChildReaper::instance() {
    static ChildReaper reaper;
    return reaper;
}

void ChildReaper::adopt(pid_t pid) {
    {
        std::lock_guard lock(mutex_);
        adopted_.push_back(pid);
    }
    wake();
}

void ChildReaper::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
}

void ChildReaper::run(std::stop_token stop) {
    const std::stop_callback wake_on_stop(stop, [this] { wake(); });
    std::vector<Watched> watched;
    while (!stop.stop_requested()) {
        {
            std::lock_guard lock(mutex_);
            for (const pid_t pid : adopted_)
                watched.push_back({pid, static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))});
            adopted_.clear();
        }
        std::erase_if(watched, [](const Watched& w) {
            if (!reaped(w.pid)) return false;
            if (w.fd >= 0) ::close(w.fd);
            return true;
        });
        std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}};
        bool polled = false;  // a child without a pidfd is looked at every second
        for (const Watched& w : watched) {
            if (w.fd >= 0) fds.push_back({w.fd, POLLIN, 0});
            else polled = true;
        }
        ::poll(fds.data(), fds.size(), polled ? 1000 : -1);
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(wake_fd_, &count, sizeof count);
    }
    for (const Watched& w : watched)
        if (w.fd >= 0) ::close(w.fd);
}

}  // namespace orvane::platform
