// The agent: what one running agent keeps for every connection it serves,
// and the threads it owns.
//
//   main ─▶ Agent ─┬─ relay threads: relay_loop / relay_loop_ws ─connect─▶ connection threads
//                  ├─ connection threads: serve_tls ─▶ authenticate ─▶ serve_admitted ─▶ session
//                  └─ access prompt threads (AccessPrompt), pending watchdog (PendingConnections)
//
// stop() (and destroying the agent) asks the listener to end, stops the
// relay threads, then the connection threads (their sockets are shut down,
// so blocked reads wake), then the prompt's, and joins every one of them before anything they
// use goes. request_stop() only asks: a signal's watcher calls it, and the
// main thread, woken from its listener, then calls stop().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "orvane/agent/lockout.h"
#include "orvane/agent/pending.h"
#include "orvane/agent/prompt.h"
#include "orvane/agent/thread_group.h"
#include "orvane/agent/tickets.h"
#include "orvane/tls.h"

namespace orvane::platform {
struct Platform;
}  // namespace orvane::platform

namespace orvane::agent {

class Agent {
public:
    // `tickets` is the store read at process start; none reads
    // base_dir()/sessions.json now. `lan_port` is the port announced for
    // direct LAN connections, 0 for none.
    Agent(platform::Platform& platform, TlsContext tls, std::optional<std::string> command_line_password,
          std::uint16_t lan_port = 0, std::unique_ptr<TicketStore> tickets = nullptr,
          PendingLimits pending_limits = {});
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    platform::Platform& platform() const { return platform_; }
    const TlsContext& tls() const { return tls_; }
    // The --password value: the unattended password when agent_password.txt has none.
    const std::optional<std::string>& command_line_password() const { return command_line_password_; }
    std::uint16_t lan_port() const { return lan_port_; }

    TicketStore& tickets() { return *tickets_; }
    Lockouts& lockouts() { return lockouts_; }
    RequestLimits& request_limits() { return request_limits_; }
    PendingConnections& pending() { return pending_; }
    AccessPrompt& prompt() { return prompt_; }

    // Runs one connection's work on a thread the agent owns. Throws
    // std::system_error when no thread can be had (or the agent is stopping).
    void start_connection(ThreadGroup::Task task) { connections_.start(std::move(task)); }
    // Runs a relay registration loop on a thread the agent owns.
    void start_relay(ThreadGroup::Task task) { relays_.start(std::move(task)); }

    // Requested once the agent is stopping: the listener ends on it.
    std::stop_token stop_token() const { return stopping_.get_token(); }
    void request_stop() { stopping_.request_stop(); }
    // Requests the stop, then stops and joins the relay threads, the
    // connection threads and the prompt's. Called by the thread that owns
    // the agent.
    void stop();

private:
    platform::Platform& platform_;
    const TlsContext tls_;
    const std::optional<std::string> command_line_password_;
    const std::uint16_t lan_port_;
    std::unique_ptr<TicketStore> tickets_;
    Lockouts lockouts_;
    RequestLimits request_limits_;
    PendingConnections pending_;
    AccessPrompt prompt_;
    ThreadGroup connections_;
    ThreadGroup relays_;
    std::stop_source stopping_;
};

}  // namespace orvane::agent
