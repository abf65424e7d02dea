// This PC's own agent, as the main window's "This Desk" side shows it: its
// folder, device ID, service state and unattended-access password, and the
// elevated copy of the viewer that writes the password when the operator's
// rights do not reach the agent's folder.
//
// Linux mapping: the service's registration is its systemd unit file (its
// ExecStart names the service executable, which lies in the agent's
// folder); its state comes from `systemctl is-active`; elevation is
// `pkexec`, which passes the viewer's password on to its elevated copy
// through standard input.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/service_name.h"

namespace orvane::viewer {

inline constexpr const char* DEFAULT_AGENT_DIR = "/opt/orvane-remote";
// The longest password handed to the elevated copy.
inline constexpr std::size_t MAX_PASSWORD_BYTES = 1024;
// Where systemd keeps unit files: the administrator's, then the packages'.
inline const std::vector<std::filesystem::path> DEFAULT_UNIT_FILES = {
    "/etc/systemd/system/OrvaneRemoteService.service",
    "/usr/lib/systemd/system/OrvaneRemoteService.service",
    "/lib/systemd/system/OrvaneRemoteService.service",
};

// Where the local agent's pieces are looked for. The defaults are the
// installed system's; tests point them at temporary folders and programs.
struct LocalAgentConfig {
    std::vector<std::filesystem::path> unit_files = DEFAULT_UNIT_FILES;  // the first that exists
    std::filesystem::path default_agent_dir = DEFAULT_AGENT_DIR;
    std::filesystem::path viewer_dir;            // empty: exe_dir()
    std::string systemctl = "systemctl";         // looked up in PATH
    std::vector<std::string> elevate = {"pkexec"};  // put before the viewer's command line
    std::filesystem::path viewer_exe;            // empty: this program
};

// The folder of the running viewer executable.
std::filesystem::path exe_dir();

class LocalAgent {
public:
    explicit LocalAgent(LocalAgentConfig config = {});

    std::filesystem::path agent_dir() const;
    // "123 456 789", or nullopt when agent_id.txt is missing or not digits.
    std::optional<std::string> read_id() const;
    // "running", "stopped", "not installed" or "unknown".
    std::string service_state() const;
    // From the password file's size, without reading the password.
    bool has_unattended() const;
    // Writes agent_password.txt readable by its owner only. True when the
    // change was made, or an elevated copy that makes it was started; false
    // when elevation was declined. Throws FileError for any other failure of
    // the direct write, and for a password longer than MAX_PASSWORD_BYTES
    // that would need the elevated copy.
    bool write_password(const std::string& password) const;

    const LocalAgentConfig& config() const { return config_; }

private:
    LocalAgentConfig config_;
};

// "123456789" → "123 456 789"; nullopt for an empty or non-digit text.
std::optional<std::string> group_id(const std::string& digits);

// The executable's path from a command line: between the first pair of
// double quotes when it starts with one, else up to the first blank.
// nullopt for an unclosed quote.
std::optional<std::string> executable_of(const std::string& command_line);

// The whole work of `orvane-viewer --set-password -`, run as root: the
// password, ended by a line end, is read from `input` and trimmed; the empty
// text turns unattended access off. Any other `source` than "-" is refused:
// no path a user could name is opened. Returns the exit status (0 on
// success; 1 for a cut, too long or unreadable input or a failed write; 2
// for a refused source).
int elevated_set_password(const std::string& source, const LocalAgent& agent = LocalAgent(),
                          int input = STDIN_FILENO);

}  // namespace orvane::viewer
