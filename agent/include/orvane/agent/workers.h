// A count of the agent's background threads that are still running, so
// that a test can wait until every thread of its sessions has ended before
// it changes the process-wide state those threads read.
#pragma once

#include <atomic>

namespace orvane::agent {

// Held by a background thread for as long as it runs.
class WorkerToken {
public:
    WorkerToken();
    ~WorkerToken();
    WorkerToken(const WorkerToken&) = delete;
    WorkerToken& operator=(const WorkerToken&) = delete;
};

int workers_in_progress();

}  // namespace orvane::agent
