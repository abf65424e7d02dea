// The real agent as viewer tests start it: in a folder of its own that the
// desktop's user can reach, taking an unattended-access password.
#pragma once

#include <memory>
#include <string>

#include "agent_process.h"
#include "test_support.h"

namespace orvane::test {

// Starts the agent in dir/agent on `display` with `password`.
std::unique_ptr<AgentProcess> start_password_agent(const TempDir& dir, const std::string& display,
                                                   const std::string& password);

}  // namespace orvane::test
