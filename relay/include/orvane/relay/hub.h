// The relay's shared state, owned by its one event-loop thread: the
// registry of device IDs and their control connections, the viewers
// waiting for an agent's data connection (by connect token), the per-source
// connection counts, the key check and the log.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/relay/channel.h"
#include "orvane/relay/relay_config.h"

namespace orvane::relay {

// An agent's registration: how to ask it for a data connection.
class AgentControl {
public:
    virtual ~AgentControl() = default;
    virtual void send_connect(const std::string& token) = 0;
    // Ends the registration (a newer one for the same ID replaced it).
    virtual void close() = 0;
    std::vector<std::string> lan;  // "ip:port" texts it announced
    std::string address;           // where it connects from, for the log
};

class Hub {
public:
    using Log = std::function<void(const std::string&)>;
    Hub(boost::asio::io_context& io, RelayConfig config, Log log);

    const RelayConfig& config() const { return config_; }
    boost::asio::io_context& io() { return io_; }
    void log(const std::string& line) const { log_(line); }

    // The presented key against the relay's, in constant time; always true
    // for an open relay.
    bool key_ok(const std::string& presented) const;

    // Connections not yet joined or registered, per source address and in
    // total; false when a limit is reached (the refusal is logged).
    bool admit(const std::string& source);
    void release(const std::string& source);

    void register_agent(const std::string& id, std::shared_ptr<AgentControl> agent);
    // Removes the registration when it is still `agent`'s.
    void unregister_agent(const std::string& id, const AgentControl* agent);
    std::shared_ptr<AgentControl> agent(const std::string& id) const;

    // A viewer asks for device `id`: a fresh token goes to its agent, and
    // `joined` gets the agent's data connection, or null when none came
    // within `wait` seconds. Returns the error text when the device is not
    // online or has too many viewers waiting.
    using Joined = std::function<void(std::shared_ptr<Channel> data)>;
    std::optional<std::string> ask_agent(const std::string& id, double wait, Joined joined);

    // An agent's data connection with its token: joins the waiting viewer.
    // False for an unknown, used or expired token (or another device's).
    bool deliver(const std::string& token, const std::string& id, std::shared_ptr<Channel> data);
    // Whether a viewer waits for `token` (of device `id`, when not empty).
    bool waiting_for(const std::string& token, const std::string& id) const;

    // Drops every waiting viewer (their callbacks hold their connections);
    // called once the event loop has stopped, before it is destroyed.
    void clear_waiting() { waiting_.clear(); }

    // Makes a token: 32 hexadecimal digits from the system's random source.
    static std::string new_token();

private:
    struct Waiting {
        std::string id;
        Joined joined;
        std::unique_ptr<boost::asio::steady_timer> expiry;
    };
    void expire(const std::string& token);

    boost::asio::io_context& io_;
    RelayConfig config_;
    Log log_;
    // Registrations are held weakly: a control connection lives as long as
    // its own pending read, and closing it unregisters it.
    std::map<std::string, std::weak_ptr<AgentControl>> agents_;
    std::map<std::string, Waiting> waiting_;
    std::map<std::string, std::size_t> per_source_;
    std::size_t connections_ = 0;
};

}  // namespace orvane::relay
