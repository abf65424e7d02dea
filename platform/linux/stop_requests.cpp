// Linux: SIGTERM and SIGINT reach a handler in whichever thread the kernel
// picks; it writes a byte to a pipe, the only thing a handler may safely do,
// and the watcher thread reading the pipe calls on_stop. Stopping the
// watcher writes to the same pipe from a stop callback.
#include "orvane/platform/stop_requests.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <stop_token>
#include <system_error>
#include <thread>

namespace orvane::platform {

namespace {

constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT};

std::atomic<int> signal_pipe{-1};  // the write end of the one watch's pipe

void poke(int fd) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(fd, &byte, 1);  // a full pipe has its wake-up already
}

extern "C" void on_stop_signal(int) {
    const int saved = errno;
    poke(signal_pipe.load());
    errno = saved;
}

}  // namespace

struct StopRequests::Watch {
    int read_end = -1, write_end = -1;
    struct sigaction before[std::size(STOP_SIGNALS)] = {};
    std::jthread watcher;  // last: stopped and joined before the pipe closes

    explicit Watch(std::function<void()> on_stop) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
        read_end = fds[0];
        write_end = fds[1];
        ::fcntl(write_end, F_SETFL, O_NONBLOCK);  // the handler never blocks
        int none = -1;
        if (!signal_pipe.compare_exchange_strong(none, write_end)) {
            close_pipe();
            throw std::logic_error("one StopRequests at a time");
        }
        try {
            watcher = std::jthread([this, on_stop = std::move(on_stop)](std::stop_token stop) {
                const std::stop_callback wake(stop, [this] { poke(write_end); });
                char byte;
                while (::read(read_end, &byte, 1) < 0 && errno == EINTR) {
                }
                if (!stop.stop_requested()) on_stop();
            });
        } catch (...) {
            signal_pipe = -1;
            close_pipe();
            throw;
        }
        struct sigaction action = {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i) ::sigaction(STOP_SIGNALS[i], &action, &before[i]);
    }

    ~Watch() {
        for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i) ::sigaction(STOP_SIGNALS[i], &before[i], nullptr);
        watcher.request_stop();
        watcher.join();
        signal_pipe = -1;
        close_pipe();
    }

    void close_pipe() {
        ::close(read_end);
        ::close(write_end);
    }
};

StopRequests::StopRequests(std::function<void()> on_stop) : watch_(std::make_unique<Watch>(std::move(on_stop))) {}

StopRequests::~StopRequests() = default;

}  // namespace orvane::platform
