// The service's machine on Linux: the console display, the agent started on
// it by fork/exec, the service's own processes ended (the agents it started
// and whatever they started; never another user's agent), service.log, and
// the system log (journal) for the start and stop lines.
#pragma once

#include <filesystem>

#include "orvane/service/agent_service.h"
#include "orvane/service/service_log.h"

namespace orvane::service {

inline constexpr const char* AGENT_PROGRAM = "orvane-agent";

class LinuxSystem : public ServiceSystem {
public:
    // `install_dir` holds the agent and service.log; `socket_dir` is where
    // the X displays' sockets are. Makes this process adopt the orphans
    // among the processes it starts.
    explicit LinuxSystem(std::filesystem::path install_dir, std::filesystem::path socket_dir = "/tmp/.X11-unix");

    SessionId console_session() override;
    std::unique_ptr<platform::Process> launch_in_session(SessionId session) override;
    void kill_agents() override;
    void event_log(const std::string& message) override;
    void svc_log(const std::string& message) override;

private:
    std::filesystem::path install_dir_, socket_dir_;
    ServiceLog log_;
};

}  // namespace orvane::service
