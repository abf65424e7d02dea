// The system's request that a program end: SIGTERM or SIGINT on Linux
// (systemd, the service, Ctrl+C in a terminal); Ctrl+C, Ctrl+Break or
// closing the console window on Windows. The program passes it on to what
// it owns and ends by itself, with its own exit status.
//
//   Linux:   signal handler ── pipe ──▶ watcher thread: on_stop()
//   Windows: the system's handler thread: on_stop(); on closing, it waits
//            there for the program's own exit
//
// THREADING: on_stop runs on a thread other than the owner's, at most once;
// it should only ask for the stop (a std::stop_source, a flag) and return.
// It is never called once the destructor has returned. One object at a
// time per process.
#pragma once

#include <functional>
#include <memory>

namespace orvane::platform {

class StopRequests {
public:
    explicit StopRequests(std::function<void()> on_stop);
    ~StopRequests();  // the system's default handling again
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

private:
    struct Watch;
    std::unique_ptr<Watch> watch_;
};

}  // namespace orvane::platform
