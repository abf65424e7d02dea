// orvane-relay: both relay protocols on one event-loop thread.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <iostream>

#include "orvane/log_line.h"

#include "orvane/relay/descriptor_budget.h"
#include "orvane/relay/fronts.h"
#include "orvane/relay/relay_options.h"
#include "orvane/relay/ring_keeper.h"

using namespace orvane::relay;

namespace {

void log_line(const std::string& text) {
    std::cout << orvane::timestamped_line(text) << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = parse_relay_options(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto* error = std::get_if<OptionsError>(&parsed)) {
        (error->exit_code == 0 ? std::cout : std::cerr) << error->message;
        return error->exit_code;
    }
    RelayConfig config = std::get<RelayConfig>(parsed);
    try {
        if (config.release_id) {
            IdBindings::release(*config.id_file, *config.release_id);
            std::cout << "released " << *config.release_id << ": the next agent that proves it may take it\n";
            return 0;
        }
        if (const auto fitted = fit_connections_to_descriptors(config)) log_line(*fitted);
        boost::asio::io_context io;
        const auto hub = std::make_shared<Hub>(io, config, log_line);
        const auto address = boost::asio::ip::make_address(config.bind);
        if (config.open) log_line("open relay: no relay key is checked, anyone may register and connect");
        if (!config.id_file) log_line("no --ids file: device IDs are bound to certificates only until the relay stops");
        if (config.tcp_port) {
            const auto port = start_tcp_front(hub, {address, *config.tcp_port});
            log_line("TCP relay listening on port " + std::to_string(port));
        }
        if (config.web_port) {
            auto tls = config.cert_file ? web_tls_context(*config.cert_file, *config.key_file) : nullptr;
            const auto port = start_web_front(hub, {address, *config.web_port}, tls);
            log_line(std::string("WebSocket relay listening on port ") + std::to_string(port) +
                     (tls ? " (wss://)" : " (ws://, put a TLS proxy in front)"));
        }
        const auto ring = config.ring.empty() ? nullptr : RingKeeper::start(hub);
        boost::asio::signal_set stop(io, SIGINT, SIGTERM);
        stop.async_wait([&io](boost::system::error_code, int) { io.stop(); });
        run_event_loop(io, *hub);
        hub->clear_waiting();
        log_line("stopped");
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "orvane-relay: " << e.what() << "\n";
        return 1;
    }
}
