// Sessions whose window has gone. Closing a window must not wait on the GUI
// thread for a reconnect attempt that is still connecting (up to its
// time-outs), so the window closes its session and hands it here: each one
// is joined on a thread of its own, and every one before the program exits.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::viewer {

class SessionCore;

class EndingSessions {
public:
    EndingSessions() = default;
    // Joins every session handed over.
    ~EndingSessions();
    EndingSessions(const EndingSessions&) = delete;
    EndingSessions& operator=(const EndingSessions&) = delete;

    // Takes a closed session and joins its threads in the background.
    void adopt(std::shared_ptr<SessionCore> session);
    // Sessions whose threads have not all ended yet.
    int running() const;

private:
    struct Ending {
        std::jthread joiner;
        std::shared_ptr<std::atomic<bool>> done;
    };
    mutable std::mutex mutex_;
    std::vector<Ending> ending_;
};

// The program's one holder; joined when the program exits.
EndingSessions& ending_sessions();

}  // namespace orvane::viewer
