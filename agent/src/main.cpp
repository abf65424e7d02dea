// The agent program: start-up, the relay thread when a relay is set, then
// the LAN listener on the main thread. The relay and connection threads
// belong to the Agent, which stops and joins them before run_agent returns.
//
//   SIGTERM, SIGINT, the console's stop ──▶ Agent::request_stop
//   main thread: lan_listener (or the wait) returns ─▶ Agent::stop ─▶ "agent stopped", status 0
#include <cstdlib>
#include <iostream>
#include <optional>

#include "orvane/agent/agent.h"
#include "orvane/agent/connection.h"
#include "orvane/agent/files.h"
#include "orvane/agent/helper.h"
#include "orvane/agent/input.h"
#include "orvane/agent/malloc_thresholds.h"
#include "orvane/agent/options.h"
#include "orvane/agent/relay.h"
#include "orvane/agent/tickets.h"
#include "orvane/framing.h"
#include "orvane/net.h"
#include "orvane/platform/platform.h"
#include "orvane/platform/stop_requests.h"
#include "orvane/relay_client.h"
#include "orvane/tlsutil.h"
#include "sys_agent.h"

using namespace orvane;
using namespace orvane::agent;

namespace {

int run_agent(platform::Platform& platform, const AgentOptions& options, std::unique_ptr<TicketStore> tickets) {
    if (const std::string problem = platform.sessions->setup_problem(); !problem.empty()) log(problem);
    if (!load_password(options.password))
        log("no unattended password set: incoming connections must be accepted on screen");

    const auto [cert, key] = ensure_cert(base_dir() / "agent_cert.pem", base_dir() / "agent_key.pem");
    TlsContext ctx = agent_tls_context(cert, key);
    log("device ID: " + device_id());
    log("certificate fingerprint (SHA-256):", fingerprint_of_cert_file(cert));

    const auto relay = relay_settings(options.relay, options.relay_key, base_dir(), DEFAULT_RELAY, DEFAULT_RELAY_KEY);
    // Bound before the relay starts, so that the LAN addresses it announces
    // carry the real port, also when --port 0 let the system pick one.
    std::optional<Listener> lan;
    if (!(options.no_lan && relay)) lan = Listener::bind("0.0.0.0", options.port, LISTEN_BACKLOG);
    Agent agent(platform, std::move(ctx), options.password, options.no_lan ? 0 : lan->port(), std::move(tickets));
    const platform::StopRequests stop_requests([&agent] { agent.request_stop(); });
    if (relay && relay->websocket()) {
        agent.start_relay([&agent, relay](std::stop_token stop) {
            relay_loop_ws(agent, relay->relay, relay->key, device_id(), stop);
        });
    } else if (relay) {
        const auto address = split_relay_address(relay->relay);  // a bad port stops the start-up here
        agent.start_relay([&agent, relay, address](std::stop_token stop) {
            relay_loop(agent, address.first, address.second, relay->key, device_id(), stop);
        });
    }
    if (lan)
        lan_listener(agent, *lan);
    else
        wait_for_stop(agent.stop_token());
    agent.stop();
    log("agent stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    set_malloc_thresholds();  // before any session's thread has an arena
    // Log lines go to standard output too, which may be a pipe whose reader
    // has gone: a write must fail, not end the process.
    ignore_sigpipe();
    // A usage error or --help needs no desktop, so it is answered first.
    const auto parsed = parse_command_line(os::arguments(argc, argv));
    if (const auto* usage = std::get_if<UsageError>(&parsed)) {
        (usage->exit_code == 0 ? std::cout : std::cerr) << usage->message;
        return usage->exit_code;
    }
    try {
        platform::install_default();
        platform::Platform& platform = platform::current();
        make_dpi_aware(platform);
        // Loaded at process start, in both modes.
        auto tickets = std::make_unique<TicketStore>(base_dir() / "sessions.json");

        if (const auto* helper = std::get_if<HelperArgs>(&parsed)) {
            os::unset_environment(platform::HELPER_TOKEN_VARIABLE);  // not passed on to what the session starts
            return helper_main(platform, std::to_string(helper->port), helper->token);
        }
        if (const auto* helper = std::get_if<HelperSocketArgs>(&parsed))
            return helper_on_socket(platform, static_cast<SocketHandle>(helper->fd));
        return run_agent(platform, std::get<AgentOptions>(parsed), std::move(tickets));
    } catch (const std::exception& e) {
        std::cerr << "orvane-agent: " << e.what() << "\n";
        return 1;
    }
}
