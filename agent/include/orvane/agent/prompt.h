// The access prompt: a Yes/No box in the agent's own session and in every
// other active session but 0, at the same time; the first Yes admits.
//
//   connection thread ── ask_user ── (try _ask_lock) ── prompt thread ── one thread per session
//                         waits ≤ 35 s                   polls answers every 0.2 s for ≤ 32 s
//
// The prompt and box threads belong to the AccessPrompt: a Yes admits at
// once while the other boxes stay up until answered or timed out, so they
// may outlive the ask_user that started them, never their owner.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/agent/thread_group.h"
#include "orvane/agent/tickets.h"

namespace orvane::platform {
struct Platform;
}  // namespace orvane::platform

namespace orvane::agent {

inline constexpr const char* PROMPT_TITLE = "Orvane Remote Desktop - Incoming connection";
inline constexpr int PROMPT_TIMEOUT_SECONDS = 30;
inline constexpr double PROMPT_POLL_SECONDS = 32;
inline constexpr double PROMPT_WAIT_SECONDS = 35;

std::string prompt_text(const std::string& who);

SessionId own_session(const platform::Platform& platform);

// The own session plus every active session other than 0, ascending.
std::vector<SessionId> _active_sessions(const platform::Platform& platform);

// The requester's way to withdraw its access request while it is being
// asked about: cancel() closes the boxes and ends ask_user unanswered.
class PromptCancel {
public:
    void cancel();  // from any thread
    bool cancelled() const;
    // `action` runs at cancel(), or at once when cancelled already; an
    // empty one takes the last back.
    void on_cancel(std::function<void()> action);

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    std::function<void()> action_;
};

// The agent's access prompt on its platform: one prompt at a time.
class AccessPrompt {
public:
    explicit AccessPrompt(platform::Platform& platform);
    // Closes the boxes still up and joins the prompt's threads (stop()).
    ~AccessPrompt();
    AccessPrompt(const AccessPrompt&) = delete;
    AccessPrompt& operator=(const AccessPrompt&) = delete;

    // Asks the people at the PC; the session whose user said Yes, or nullopt
    // (refused, timed out, failed, withdrawn, or another prompt already open).
    std::optional<SessionId> ask_user(const std::string& who, PromptCancel* cancel = nullptr);

    // Closes the boxes still up and joins the prompt's threads; later
    // prompts are refused.
    void stop();

private:
    platform::Platform& platform_;
    std::mutex ask_lock_;  // _ask_lock: only ever tried, never waited for
    ThreadGroup threads_;  // the prompt thread and its box threads
};

// Time scale of the prompt's waits, for tests that run a 30-second prompt
// in a fraction of a second. 1 in the product.
void set_prompt_time_scale(double scale);

}  // namespace orvane::agent
