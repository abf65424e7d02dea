// The relay's shared state, owned by its one event-loop thread: the
// registry of device IDs and their control connections, the viewers
// waiting for an agent's data connection (by connect token), the
// connection counts behind the limits, the key check and the log.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/relay/channel.h"
#include "orvane/relay/id_bindings.h"
#include "orvane/relay/new_id_quota.h"
#include "orvane/relay/relay_config.h"

namespace orvane::relay {

// An agent's registration: how to ask it for a data connection.
class AgentControl {
public:
    virtual ~AgentControl() = default;
    // `viewer` is the viewer's address, which our agents key their
    // password lock-out and request limits on.
    virtual void send_connect(const std::string& token, const std::string& viewer) = 0;
    // Ends the registration (a newer one for the same ID replaced it).
    virtual void close() = 0;
    std::vector<std::string> lan;  // "ip:port" texts it announced
    std::string address;           // where it connects from, for the log
    std::string fingerprint;       // of the certificate it proved to hold; empty without a proof
    // Came through the web front, which a balancer may spread over several
    // instances by device ID (the TCP relay is always one instance).
    bool balanced = false;
};

class Hub;

// A connection's place in the hub's limits, given back when it is
// destroyed: it lives as long as the connection does, registered, waiting
// or joined. Its connection holds the hub too, so the hub outlives it.
class Admission {
public:
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;
    ~Admission();

private:
    friend class Hub;
    Admission(Hub& hub, std::optional<std::string> bucket) : hub_(hub), bucket_(std::move(bucket)) {}
    Hub& hub_;
    std::optional<std::string> bucket_;  // none: counted in the total only
    bool keyed_ = false;
};

// Where a source address counts: itself for IPv4, its /64 for IPv6 (one
// host usually holds a whole /64).
std::string source_bucket(const std::string& address);

class Hub {
public:
    using Log = std::function<void(const std::string&)>;
    Hub(boost::asio::io_context& io, RelayConfig config, Log log);

    const RelayConfig& config() const { return config_; }
    boost::asio::io_context& io() { return io_; }
    // Control characters become "?": outside text cannot forge log lines.
    void log(const std::string& line) const;

    // The presented key against the relay's, in constant time; always true
    // for an open relay.
    bool key_ok(const std::string& presented) const;

    // Every open connection counts, per source (source_bucket) and in
    // total, from accept to close; null when a limit is reached (the
    // refusal is logged).
    std::unique_ptr<Admission> admit(const std::string& source);
    // A trusted proxy's connection counts in the total only until its
    // request names the client, which is then admitted in its place.
    std::unique_ptr<Admission> admit_from_proxy(const std::string& proxy);
    bool trusted_proxy(const std::string& address) const;
    // A connection that presented the relay key counts against that key
    // too; false (logged) when the key has its fill.
    bool admit_key(Admission& admission, const std::string& source);
    // TLS handshakes are the costly part of a new connection: at most
    // `handshakes_per_second` on average; false (logged) beyond that.
    bool take_handshake(const std::string& source);

    // Registers `agent` under `id`, replacing an older registration. An ID
    // bound to a certificate takes only an agent that proved to hold it;
    // an unbound one is bound by the first agent that proves, within the
    // hourly quota of new IDs. Returns the refusal text (logged) otherwise.
    std::optional<std::string> register_agent(const std::string& id, std::shared_ptr<AgentControl> agent);
    // Removes the registration when it is still `agent`'s.
    void unregister_agent(const std::string& id, const AgentControl* agent);
    std::shared_ptr<AgentControl> agent(const std::string& id) const;
    // The IDs registered through the web front.
    std::vector<std::string> balanced_ids() const;
    // Ends `id`'s registration so that its agent registers again through
    // the balancer, on the instance that owns the ID now.
    void hand_back(const std::string& id, const std::string& owner);

    // A viewer asks for device `id`: a fresh token goes to its agent, and
    // `joined` gets the agent's data connection, or null when none came
    // within `wait` seconds. Returns the error text when the device is not
    // online or has too many viewers waiting.
    using Joined = std::function<void(std::shared_ptr<Channel> data)>;
    std::optional<std::string> ask_agent(const std::string& id, const std::string& viewer, double wait,
                                         Joined joined);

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
    friend class Admission;
    void release(Admission& admission);
    std::optional<std::string> bind_new(const std::string& id, const AgentControl& agent);
    void record_use(const std::string& id);
    // Drops long-unused bindings and compacts the file, then again later.
    void tidy_ids();
    // A second's worth of handshakes may come at once (at least one).
    double handshake_burst() const { return std::max(1.0, config_.handshakes_per_second); }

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
    IdBindings bindings_;
    NewIdQuota new_ids_;
    boost::asio::steady_timer tidy_timer_;
    std::map<std::string, Waiting> waiting_;
    std::map<std::string, std::size_t> per_source_;
    std::size_t connections_ = 0;
    std::size_t keyed_ = 0;  // connections that presented the relay key
    double handshake_tokens_;
    std::chrono::steady_clock::time_point handshake_refill_;
};

}  // namespace orvane::relay
