// Runs the prompt dialog program and waits for its answer: the exit code
// mapped to a message box answer, the process ended when it overstays.
// close_all ends every prompt still shown.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "linux_user.h"

namespace orvane::platform::linux_common {

class PromptRunner {
public:
    // ANSWER_YES, ANSWER_NO, ANSWER_TIMEOUT, or a negated errno when the
    // dialog could not be shown.
    int run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::optional<LinuxUser>& user, const std::optional<std::string>& authority, int timeout_seconds);
    void close_all();

private:
    std::mutex mutex_;
    std::set<pid_t> shown_;  // prompt programs running now
};

}  // namespace orvane::platform::linux_common
