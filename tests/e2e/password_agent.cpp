#include "password_agent.h"

#include "e2e_util.h"

namespace orvane::test {

std::unique_ptr<AgentProcess> start_password_agent(const TempDir& dir, const std::string& display,
                                                   const std::string& password) {
    std::filesystem::create_directories(dir / "agent");
    auto agent = std::make_unique<AgentProcess>(dir / "agent", display);
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    open_to_desk_user(dir / "agent", *agent);
    write_file(dir / "agent" / "agent_password.txt", password);
    agent->start();
    return agent;
}

}  // namespace orvane::test
