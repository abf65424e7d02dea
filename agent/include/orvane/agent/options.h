// The agent's command line: the normal options, or the helper form
// "--helper PORT TOKEN", or "--helper PORT" with the token in the
// environment (where other local users cannot read it), or
// "--helper-socket FD" for a helper whose connection is an inherited socket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvane::agent {

struct AgentOptions {
    std::optional<std::string> password;
    std::uint16_t port = 5905;  // 0: any free port, which the listening line names
    std::optional<std::string> relay;
    std::string relay_key;
    bool no_lan = false;
};

struct HelperArgs {
    std::uint16_t port = 0;
    std::string token;  // from the command line, else from the environment
};

struct HelperSocketArgs {
    int fd = -1;
};

struct UsageError {
    std::string message;  // the parser's text, to print
    int exit_code = 2;    // 0 for --help
};

// Parses the arguments after the program name. "--helper PORT" takes its
// token from the environment variable HELPER_TOKEN_VARIABLE; without one
// it is a usage error that says so.
std::variant<AgentOptions, HelperArgs, HelperSocketArgs, UsageError> parse_command_line(
    const std::vector<std::string>& args);

}  // namespace orvane::agent
