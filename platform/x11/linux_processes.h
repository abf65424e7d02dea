// Ending the processes that this one started, and only those: what the
// service does before it starts a new agent and when it stops, so that no
// other user's agent is touched.
#pragma once

#include <string>

namespace orvane::platform {

// Makes this process the one that takes over the orphans among the
// processes it started (a child subreaper), so that a program that leaves
// its parent, or whose parent has ended, stays among its descendants.
void adopt_orphans();

// Ends every process that descends from this one, or only those whose
// executable is called `name` when it is given: SIGTERM, SIGKILL after two
// seconds, and returns once they are gone or could not be ended.
void end_descendants(const std::string& name = "");

}  // namespace orvane::platform
