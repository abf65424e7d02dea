#include "orvane/agent/agent.h"

#include "orvane/agent/files.h"

namespace orvane::agent {

Agent::Agent(platform::Platform& platform, TlsContext tls, std::optional<std::string> command_line_password,
             std::uint16_t lan_port, std::unique_ptr<TicketStore> tickets, PendingLimits pending_limits)
    : platform_(platform),
      tls_(std::move(tls)),
      command_line_password_(std::move(command_line_password)),
      lan_port_(lan_port),
      tickets_(tickets ? std::move(tickets) : std::make_unique<TicketStore>(base_dir() / "sessions.json")),
      pending_(pending_limits),
      prompt_(platform) {}

Agent::~Agent() { stop(); }

void Agent::stop() {
    request_stop();
    // Relay loops first: they start connection threads.
    relays_.stop_and_join();
    connections_.stop_and_join();
    prompt_.stop();  // boxes a Yes has left up
}

}  // namespace orvane::agent
