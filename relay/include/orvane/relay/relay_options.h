// The relay's command line.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "orvane/relay/relay_config.h"

namespace orvane::relay {

struct OptionsError {
    std::string message;
    int exit_code = 2;  // 0 for --help
};

// Parses the arguments after the program name. The key comes from
// --key-file or, without it, the ORVANE_RELAY_KEY environment variable
// (never from the command line, which every local user can read).
std::variant<RelayConfig, OptionsError> parse_relay_options(const std::vector<std::string>& args);

}  // namespace orvane::relay
