#include "orvane/viewer/ending_sessions.h"

#include <algorithm>

#include "orvane/viewer/session_core.h"

namespace orvane::viewer {

EndingSessions::~EndingSessions() {
    std::vector<Ending> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(ending_);
    }
    // Each jthread joins as `all` goes.
}

void EndingSessions::adopt(std::shared_ptr<SessionCore> session) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::jthread joiner([session = std::move(session), done]() mutable {
        session->join();
        session.reset();
        *done = true;
    });
    std::lock_guard lock(mutex_);
    // Those already finished are joined at once: nothing piles up.
    std::erase_if(ending_, [](const Ending& e) { return e.done->load(); });
    ending_.push_back({std::move(joiner), std::move(done)});
}

int EndingSessions::running() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(ending_.begin(), ending_.end(), [](const Ending& e) { return !e.done->load(); }));
}

EndingSessions& ending_sessions() {
    static EndingSessions sessions;
    return sessions;
}

}  // namespace orvane::viewer
