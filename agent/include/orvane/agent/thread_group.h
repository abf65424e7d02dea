// Threads with an owner. Each thread of the group runs a task that is given
// a stop token; the group asks them all to stop and joins them when it is
// stopped or destroyed. A task that blocks on something a stop request
// cannot reach (a socket read) registers a std::stop_callback that wakes
// it, such as the one StopShutdown makes.
//
//   owner ── start(task) ──▶ thread: task(stop token) ── finished: joined at the next start
//   owner ── stop_and_join ──▶ stop requested on every thread ──▶ each joined
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "orvane/net.h"

namespace orvane::agent {

class ThreadGroup {
public:
    using Task = std::function<void(std::stop_token)>;

    ThreadGroup() = default;
    ~ThreadGroup();
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Runs `task` on a new thread of the group. Throws std::system_error
    // when no thread can be had, or once the group is stopping.
    void start(Task task);

    // Requests every thread to stop, then joins them all; later starts are
    // refused. Never call it from a thread of the group itself.
    void stop_and_join();

    // Threads started and not yet finished.
    std::size_t running() const;

private:
    struct Member {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
    };
    void join_finished();  // with mutex_ held

    mutable std::mutex mutex_;
    std::list<Member> members_;
    bool stopping_ = false;
};

// Waits up to `seconds` or until a stop is requested; true when it was.
bool wait_for_stop(std::stop_token stop, double seconds);
// Waits until a stop is requested.
void wait_for_stop(std::stop_token stop);

// Shuts the socket down when a stop is requested, so that a thread blocked
// on it wakes with an error. It shuts down a duplicate of the descriptor:
// the socket may move to another owner (a TLS connection) meanwhile, and a
// closed descriptor's number is never confused with a reused one.
class StopShutdown {
public:
    StopShutdown(std::stop_token stop, SocketHandle fd);
    ~StopShutdown();
    StopShutdown(const StopShutdown&) = delete;
    StopShutdown& operator=(const StopShutdown&) = delete;

private:
    SocketHandle copy_;
    std::optional<std::stop_callback<std::function<void()>>> wake_;
};

}  // namespace orvane::agent
