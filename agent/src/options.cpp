#include "orvane/agent/options.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <sstream>

#include <CLI/CLI.hpp>

#include "orvane/framing.h"
#include "orvane/platform/processes.h"

namespace orvane::agent {

namespace {

// The whole text as a number from `low` to `high`.
std::optional<int> number_in(const std::string& text, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
    return value;
}

}  // namespace

std::variant<AgentOptions, HelperArgs, HelperSocketArgs, UsageError> parse_command_line(
    const std::vector<std::string>& args) {
    if ((args.size() == 2 || args.size() == 3) && args[0] == "--helper") {
        const auto port = number_in(args[1], 1, 65535);
        if (!port) return UsageError{"--helper: PORT must be a port number\n", 2};
        if (args.size() == 3) return HelperArgs{static_cast<std::uint16_t>(*port), args[2]};
        const char* token = std::getenv(platform::HELPER_TOKEN_VARIABLE);
        if (!token || !*token)
            return UsageError{std::string("--helper PORT: no token: give it after the port or in the environment "
                                          "variable ") + platform::HELPER_TOKEN_VARIABLE + "\n", 2};
        return HelperArgs{static_cast<std::uint16_t>(*port), token};
    }
    if (args.size() == 2 && args[0] == "--helper-socket") {
        if (const auto fd = number_in(args[1], 3, 1 << 20)) return HelperSocketArgs{*fd};
        return UsageError{"--helper-socket: FD must be the number of an inherited descriptor (3 or above)\n", 2};
    }
    for (const char* helper : {"--helper", "--helper-socket"})
        if (std::find(args.begin(), args.end(), helper) != args.end())
            return UsageError{"--helper takes PORT and TOKEN (or PORT alone, the token in the environment), "
                              "--helper-socket takes FD, and neither another option\n", 2};

    CLI::App app{"Orvane Remote agent", "orvane-agent"};
    AgentOptions options;
    std::string password, relay;
    int port = PORT;
    // A repeated option keeps its last value, as shells' wrappers expect.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--password", password, "fallback unattended-access password");
    app.add_option("--port", port, "TCP port of the LAN listener (default 5905; 0: any free port, logged)")
        ->check(CLI::Range(0, 65535));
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
