#include "orvane/agent/prompt.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "orvane/agent/files.h"
#include "orvane/agent/workers.h"
#include "orvane/platform/platform.h"

namespace orvane::agent {

namespace {

std::atomic<double> time_scale{1.0};

std::chrono::duration<double> scaled(double seconds) {
    return std::chrono::duration<double>(seconds / time_scale.load());
}

// What the prompt thread hands back to ask_user.
struct PromptResult {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool withdrawn = false;
    bool ok = false;
    std::optional<SessionId> sid;
};

// Answers of the per-session threads, in order of arrival.
struct Answers {
    std::mutex mutex;
    std::vector<std::pair<SessionId, int>> in_order;
    int running = 0;
};

std::string list_text(const std::vector<SessionId>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + std::to_string(ids[i]);
    return out + "]";
}

std::string answers_text(const std::vector<std::pair<SessionId, int>>& answers) {
    std::string out = "{";
    for (std::size_t i = 0; i < answers.size(); ++i)
        out += (i ? ", " : "") + std::to_string(answers[i].first) + ": " + std::to_string(answers[i].second);
    return out + "}";
}

int outcome_of(const std::vector<std::pair<SessionId, int>>& answers,
               std::optional<SessionId>& accepting) {
    for (const auto& [sid, code] : answers)
        if (code == platform::ANSWER_YES) {
            accepting = sid;
            return platform::ANSWER_YES;
        }
    const bool any_no = std::any_of(answers.begin(), answers.end(),
                                    [](const auto& a) { return a.second == platform::ANSWER_NO; });
    return any_no ? platform::ANSWER_NO : 0;
}

void prompt_thread(const platform::Platform& platform, ThreadGroup& boxes, std::stop_token stop,
                   const std::string& who, const std::shared_ptr<PromptResult>& result) {
    int code = 0;
    std::optional<SessionId> accepting;
    try {
        const std::string text = prompt_text(who);
        const std::vector<SessionId> sessions = _active_sessions(platform);
        auto answers = std::make_shared<Answers>();
        auto sessions_api = platform.sessions;
        for (const SessionId sid : sessions) {
            {
                std::lock_guard lock(answers->mutex);
                ++answers->running;
            }
            boxes.start([answers, sessions_api, sid, text](std::stop_token) {
                const WorkerToken running;
                int answer = 0;
                try {
                    answer = sessions_api->send_message(sid, PROMPT_TITLE, text, PROMPT_TIMEOUT_SECONDS);
                } catch (...) {
                }
                std::lock_guard lock(answers->mutex);
                answers->in_order.emplace_back(sid, answer);
                --answers->running;
            });
        }
        const auto poll_until = std::chrono::steady_clock::now() + scaled(PROMPT_POLL_SECONDS);
        std::vector<std::pair<SessionId, int>> seen;
        for (;;) {
            bool running = false;
            {
                std::lock_guard lock(answers->mutex);
                seen = answers->in_order;
                running = answers->running > 0;
            }
            const bool yes = std::any_of(seen.begin(), seen.end(),
                                         [](const auto& a) { return a.second == platform::ANSWER_YES; });
            if (yes || !running || std::chrono::steady_clock::now() >= poll_until || stop.stop_requested()) break;
            std::this_thread::sleep_for(scaled(0.2));
        }
        log("prompt sessions " + list_text(sessions) + " answers " + answers_text(seen));
        code = outcome_of(seen, accepting);
    } catch (const std::exception& e) {
        log(std::string("prompt failed: ") + e.what());
        code = 0;
        accepting.reset();
    }
    log("prompt answer: " + std::to_string(code));
    std::lock_guard lock(result->mutex);
    result->ok = code == platform::ANSWER_YES;
    result->sid = accepting;
    result->done = true;
    result->done_cv.notify_all();
}

}  // namespace

std::string prompt_text(const std::string& who) {
    return who + " wants to connect to this computer and control it.\n\nAllow the connection?\n\n"
                 "(Rejected automatically in 30 seconds.)";
}

SessionId own_session(const platform::Platform& platform) { return platform.sessions->process_session_id(); }

std::vector<SessionId> _active_sessions(const platform::Platform& platform) {
    std::set<SessionId> ids{own_session(platform)};
    try {
        for (const SessionId sid : platform.sessions->active_sessions())
            if (sid != 0) ids.insert(sid);
    } catch (...) {
        // Enumeration failed: only the own session is prompted.
    }
    return {ids.begin(), ids.end()};
}

// The action runs under the lock, so once on_cancel({}) has returned no
// late action can close the boxes of the next prompt.
void PromptCancel::cancel() {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    if (action_) action_();
}

bool PromptCancel::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void PromptCancel::on_cancel(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    action_ = std::move(action);
    if (cancelled_ && action_) action_();
}

AccessPrompt::AccessPrompt(platform::Platform& platform) : platform_(platform) {}

AccessPrompt::~AccessPrompt() { stop(); }

void AccessPrompt::stop() {
    if (threads_.running() > 0) {
        try {
            platform_.sessions->close_messages();
        } catch (...) {
        }
    }
    threads_.stop_and_join();
}

std::optional<SessionId> AccessPrompt::ask_user(const std::string& who, PromptCancel* cancel) {
    std::unique_lock held(ask_lock_, std::try_to_lock);
    if (!held.owns_lock()) return std::nullopt;

    auto result = std::make_shared<PromptResult>();
    // The box threads are started from the prompt thread into the same
    // group: they stay until answered even when a Yes has ended the prompt.
    threads_.start([this, who, result](std::stop_token stop) {
        const WorkerToken running;
        prompt_thread(platform_, threads_, stop, who, result);
    });

    if (cancel) {
        auto sessions = platform_.sessions;
        cancel->on_cancel([result, sessions] {
            {
                std::lock_guard lock(result->mutex);
                result->withdrawn = true;
            }
            result->done_cv.notify_all();
            sessions->close_messages();
        });
    }
    std::unique_lock lock(result->mutex);
    result->done_cv.wait_for(lock, scaled(PROMPT_WAIT_SECONDS), [&] { return result->done || result->withdrawn; });
    const bool withdrawn = result->withdrawn;
    const std::optional<SessionId> accepted = result->done && result->ok ? result->sid : std::nullopt;
    lock.unlock();
    if (cancel) cancel->on_cancel({});
    if (withdrawn) {
        log("prompt closed: the requester has gone");
        return std::nullopt;
    }
    return accepted;
}

void set_prompt_time_scale(double scale) { time_scale = scale; }

}  // namespace orvane::agent
