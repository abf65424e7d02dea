// The session launcher: keeps one agent running in the session attached to
// the console, replacing it when the console moves to another session and
// starting it again when it ends. Written once on `ServiceSystem`, which
// each system supplies (service control manager on Windows, systemd on
// Linux).
//
//   service thread:  run ── pass ── wait ≤ 5 s ── pass ── ... ── end agents
//   control thread:  stop ─── clears `running`, signals the stop event
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "orvane/platform/processes.h"
#include "orvane/platform/sessions.h"
#include "orvane/service_name.h"

namespace orvane::service {

using platform::SessionId;

inline constexpr const char* SERVICE_DISPLAY = "Orvane Remote Desktop Service";
inline constexpr const char* SERVICE_DESCRIPTION =
    "Keeps Orvane Remote Desktop running and available, launching it into the active user session.";
// No session is attached to the console; also the loop's mark for none.
inline constexpr SessionId INVALID_SESSION = 0xFFFFFFFF;
inline constexpr std::chrono::milliseconds PASS_PERIOD{5000};

// What the loop needs of the machine.
class ServiceSystem {
public:
    virtual ~ServiceSystem() = default;
    // The session attached to the console, or INVALID_SESSION.
    virtual SessionId console_session() = 0;
    // Starts the agent in the session; throws std::exception with the
    // system's text when it cannot.
    virtual std::unique_ptr<platform::Process> launch_in_session(SessionId session) = 0;
    // Ends the agent processes this service started and whatever they
    // started; failures are ignored.
    virtual void kill_agents() = 0;
    // An information line for the system's own log (the Application event
    // log on Windows).
    virtual void event_log(const std::string& message) = 0;
    // One line in service.log.
    virtual void svc_log(const std::string& message) = 0;
};

// An auto-reset event: a signal wakes one wait, or the next wait when
// nobody is waiting.
class AutoResetEvent {
public:
    void signal();
    // True when signalled within `timeout` (the signal is then taken).
    bool wait_for(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_ = false;
};

class AgentService {
public:
    // What waits between passes; true ends the loop. Tests replace it to
    // run passes without waiting.
    using Wait = std::function<bool(std::chrono::milliseconds)>;

    explicit AgentService(ServiceSystem& system);
    AgentService(ServiceSystem& system, Wait wait);

    // The main loop; returns after a stop request, with every agent ended.
    void run();
    // The stop request, from any thread (on Windows the handler reports
    // SERVICE_STOP_PENDING first).
    void stop();

    bool running() const { return running_; }

private:
    void pass(SessionId& current, std::unique_ptr<platform::Process>& agent);

    ServiceSystem& system_;
    std::atomic<bool> running_{true};
    AutoResetEvent stop_event_;
    Wait wait_;
};

}  // namespace orvane::service
