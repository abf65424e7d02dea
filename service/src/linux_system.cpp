#include "linux_system.h"

#include <syslog.h>

#include <stdexcept>

#include "linux_processes.h"
#include "orvane/platform/processes.h"
#include "orvane/service/console_session.h"

namespace orvane::service {

LinuxSystem::LinuxSystem(std::filesystem::path install_dir, std::filesystem::path socket_dir)
    : install_dir_(std::move(install_dir)), socket_dir_(std::move(socket_dir)), log_(install_dir_ / SERVICE_LOG) {
    platform::adopt_orphans();
}

SessionId LinuxSystem::console_session() { return service::console_session(socket_dir_); }

std::unique_ptr<platform::Process> LinuxSystem::launch_in_session(SessionId session) {
    if (is_wayland_session(session)) {
        // The agent reaches the desktop through the user's own bus and
        // runtime folder; it has no X display.
        const uid_t uid = wayland_session_user(session);
        auto env = wayland_session_environment(uid);
        if (env.empty())
            throw std::runtime_error("the Wayland session of user " + std::to_string(uid) +
                                     " has no runtime folder yet; trying again at the next pass");
        auto agent = platform::launch_in_session({0, install_dir_ / AGENT_PROGRAM, {}, install_dir_, env, {}});
        svc_log("launched agent pid " + std::to_string(agent->pid()) + " in the Wayland session of user " +
                std::to_string(uid) + " (" + env["WAYLAND_DISPLAY"] + ")");
        return agent;
    }
    auto agent = platform::launch_in_session({session, install_dir_ / AGENT_PROGRAM, {}, install_dir_, {}, {}});
    svc_log("launched agent pid " + std::to_string(agent->pid()) + " in session " + std::to_string(session));
    return agent;
}

void LinuxSystem::kill_agents() { platform::end_descendants(); }

void LinuxSystem::event_log(const std::string& message) {
    ::openlog(SERVICE_NAME, LOG_PID, LOG_DAEMON);
    ::syslog(LOG_INFO, "%s", message.c_str());
    ::closelog();
}

void LinuxSystem::svc_log(const std::string& message) { log_.write(message); }

}  // namespace orvane::service
