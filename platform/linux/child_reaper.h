// Reaping children that nobody waits for any more, so that none stays a
// zombie: a child the program let go of (a prompt or helper whose owner has
// gone) is reaped whenever it ends.
//
//   any thread:     adopt(pid) ── wakes ─┐
//   destructor:     stop token ── wakes ─┤ (a stop callback)
//   reaper thread:  poll(wake, pidfds) ◀─┘── waitpid(WNOHANG) each that ended
//
// The reaper owns its thread: destroying it stops the wait and joins the
// thread at once, whether or not the children have ended (they are not the
// reaper's to end).
#pragma once

#include <sys/types.h>

#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace orvane::platform {

class ChildReaper {
public:
    ChildReaper();
    ~ChildReaper();
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

    // Reaps `pid`, a child of this process, once it ends.
    void adopt(pid_t pid);

    // The process's own, joined when the process exits.
    static ChildReaper& instance();

private:
    void run(std::stop_token stop);
    void wake();

    std::mutex mutex_;
    std::vector<pid_t> adopted_;  // not yet taken by the thread
    int wake_fd_ = -1;  // an eventfd: adopted children, or the stop
    std::jthread thread_;
};

}  // namespace orvane::platform
