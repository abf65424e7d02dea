// Starting a program inside an interactive session, and ending what this
// process started. Used by the service (the agent in the console session)
// and by the agent (a helper copy of itself in another session).
//
// Windows: a copy of the caller's own local-system token moved into the
// session, an environment block made for it, CreateProcessAsUserW on
// "winsta0\default" without a window.
// Linux: fork/exec in a fresh environment with the session's display (and
// a copy of the X authority that the display's server was started with).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orvane/platform/sessions.h"

namespace orvane::platform {

// Where a helper started as "--helper PORT" finds its token (where the
// helper is given its token on its command line, as on Windows, any local
// user can read it there).
inline constexpr const char* HELPER_TOKEN_VARIABLE = "ORVANE_HELPER_TOKEN";

// A started program. Dropping the handle neither waits for nor ends it.
class Process {
public:
    virtual ~Process() = default;
    virtual long pid() const = 0;
    // True while the program runs (WaitForSingleObject with time-out 0).
    virtual bool alive() = 0;
    // Ends the program at once (SIGKILL, TerminateProcess); nothing happens
    // when it has ended already.
    virtual void end() = 0;
};

struct LaunchRequest {
    SessionId session = 0;
    std::filesystem::path program;
    std::vector<std::string> args;  // after the program's own name
    std::filesystem::path directory;  // the working directory
    // Added to the fresh environment. Only the program's owner can read a
    // process's environment, unlike its command line.
    std::map<std::string, std::string> environment;
    // Descriptors the program keeps under the same numbers (Linux only; 3 or
    // above). Nothing else of the caller's is passed on.
    std::vector<int> inherited;
};

// Starts the program in the session. Throws std::runtime_error with the
// system's text (a missing program, no right to enter the session...).
std::unique_ptr<Process> launch_in_session(const LaunchRequest& request);

// Ends every process that descends from this one (what it started, and what
// those started), or only those whose executable is called `name` when it
// is given, and returns once they are gone or could not be ended; no other
// process on the machine, another user's copy of the same program among
// them, is touched. Linux: SIGTERM, SIGKILL after two seconds, through pid
// descriptors. Windows: TerminateProcess. Failures are ignored.
void end_descendants(const std::string& name = "");

}  // namespace orvane::platform
