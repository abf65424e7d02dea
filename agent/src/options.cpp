#include "orvane/agent/options.h"

#include <algorithm>

#include <sstream>

#include <CLI/CLI.hpp>

#include "orvane/common.h"

namespace orvane::agent {

std::variant<AgentOptions, HelperArgs, UsageError> parse_command_line(const std::vector<std::string>& args) {
    if ((args.size() == 2 || args.size() == 3) && args[0] == "--helper") {
        try {
            std::size_t used = 0;
            const int port = std::stoi(args[1], &used);
            if (used == args[1].size() && port > 0 && port < 65536)
                return HelperArgs{static_cast<std::uint16_t>(port),
                                  args.size() == 3 ? std::optional<std::string>(args[2]) : std::nullopt};
        } catch (const std::exception&) {
        }
        return UsageError{"--helper: PORT must be a port number", 2};
    }
    if (std::find(args.begin(), args.end(), "--helper") != args.end())
        return UsageError{"--helper takes PORT and TOKEN (or PORT alone, the token in the environment), and no other option", 2};

    CLI::App app{"Orvane Remote agent", "orvane-agent"};
    AgentOptions options;
    std::string password, relay;
    int port = PORT;
    // A repeated option keeps its last value, as shells' wrappers expect.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--password", password, "fallback unattended-access password");
    app.add_option("--port", port, "TCP port of the LAN listener")->check(CLI::Range(1, 65535));
    app.add_option("--relay", relay, "relay server as HOST or HOST:PORT");
    app.add_option("--relay-key", options.relay_key, "key presented to the relay");
    app.add_flag("--no-lan", options.no_lan, "relay only, don't listen on LAN");

    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them reversed
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        const int code = app.exit(e, out, err);
        return UsageError{out.str() + err.str(), code};
    }
    if (app.count("--password")) options.password = password;
    if (app.count("--relay")) options.relay = relay;
    options.port = static_cast<std::uint16_t>(port);
    return options;
}

}  // namespace orvane::agent
