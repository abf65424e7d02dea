#include "orvane/service/agent_service.h"

#include <exception>

namespace orvane::service {

void AutoResetEvent::signal() {
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
    }
    changed_.notify_one();
}

bool AutoResetEvent::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [this] { return signalled_; })) return false;
    signalled_ = false;
    return true;
}

AgentService::AgentService(ServiceSystem& system)
    : AgentService(system, [this](std::chrono::milliseconds t) { return stop_event_.wait_for(t); }) {}

AgentService::AgentService(ServiceSystem& system, Wait wait) : system_(system), wait_(std::move(wait)) {}

void AgentService::stop() {
    running_ = false;
    stop_event_.signal();
}

void AgentService::run() {
    system_.event_log(std::string(SERVICE_NAME) + " started");
    system_.svc_log("service started");
    SessionId current = INVALID_SESSION;
    std::unique_ptr<platform::Process> agent;
    while (running_) {
        try {
            pass(current, agent);
        } catch (const std::exception& e) {
            system_.svc_log(std::string("loop error: ") + e.what());
        }
        if (wait_(PASS_PERIOD)) break;
    }
    system_.kill_agents();
    system_.svc_log("service stopped");
    system_.event_log(std::string(SERVICE_NAME) + " stopped");
}

void AgentService::pass(SessionId& current, std::unique_ptr<platform::Process>& agent) {
    const SessionId console = system_.console_session();
    const bool alive = agent && agent->alive();
    if (console == INVALID_SESSION || (console == current && alive)) return;

    system_.kill_agents();
    try {
        agent = system_.launch_in_session(console);
        current = console;
    } catch (const std::exception& e) {
        system_.svc_log("launch failed (session " + std::to_string(console) + "): " + e.what());
        agent.reset();
        current = INVALID_SESSION;
    }
}

}  // namespace orvane::service
