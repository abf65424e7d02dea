// What an operator sets when starting the relay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/relay/ring.h"

namespace orvane::relay {

struct RelayConfig {
    std::string bind = "0.0.0.0";
    // The fronts' ports: nothing when a front is off; 0 for any free port,
    // which its listening line names.
    std::optional<std::uint16_t> tcp_port = 7000;  // the TCP relay
    std::optional<std::uint16_t> web_port = 443;   // the WebSocket relay
    // TLS for the web port; without them it speaks plain HTTP (ws://),
    // for a reverse proxy that terminates TLS in front of it.
    std::optional<std::filesystem::path> cert_file, key_file;
    // The key agents and viewers must present; empty only for an open relay.
    std::string key;
    bool open = false;
    // Device IDs bound to their agents' certificates; without it the
    // bindings are lost when the relay stops.
    std::optional<std::filesystem::path> id_file;
    // Not a setting but the administrator's command: free this ID in
    // `id_file` for the next certificate that proves it, then exit.
    std::optional<std::string> release_id;
    // Device IDs bound anew per hour, from one source (an address, an IPv6
    // /64) and with the relay key in all; an agent that registers again
    // with its own certificate binds nothing and counts nowhere.
    std::size_t new_ids_per_source = 30;
    std::size_t new_ids_per_key = 600;
    // A binding whose agent has not registered for this many days is dropped
    // (0: never); the bindings are tidied this often (seconds).
    unsigned ids_unused_days = 180;
    double ids_tidy_every = 3600;

    // Open connections of every kind (waiting, registered, joined): from
    // one address (one /64 for IPv6), with the relay key, and in all.
    std::size_t max_per_source = 256;
    std::size_t max_per_key = 20000;
    std::size_t max_connections = 20000;
    double handshakes_per_second = 200;         // TLS handshakes on the web port, on average
    double accept_pause = 0.1;                  // after an accept error (out of descriptors)
    std::size_t max_waiting_per_device = 4;     // viewers waiting for one device
    std::size_t max_request = 4096;             // a TCP request, an HTTP request head
    double request_timeout = 10;                // to send the first request
    double token_lifetime = 20;                 // for the agent's data connection to arrive
    double tcp_viewer_wait = 8;                 // a TCP viewer is answered within its 10 s
    double web_viewer_wait = 18;                // a WebSocket viewer within its 20 s
    double ping_every = 60;                     // the relay's pings on TCP control connections
    double idle_limit = 180;                    // a control connection silent this long is dropped

    // Addresses of proxies in front (the balancer): a connection from one
    // counts, and reaches agents, as the client address that the proxy put
    // last in X-Forwarded-For, and not as the proxy's.
    std::vector<std::string> trusted_proxies;

    // Several instances behind a balancer that hashes the device ID: all of
    // them (empty: this relay is alone) and this one's id among them.
    std::vector<RingMember> ring;
    unsigned ring_id = 0;
    // How this instance checks the others' /healthz, as the balancer does
    // (HAProxy's `inter`, `rise`, `fall`, whose defaults these are).
    double ring_check_every = 2;
    unsigned ring_rise = 2, ring_fall = 3;
    // IDs that another instance owns now are handed back over this long,
    // not all at once.
    double hand_back_over = 10;
};

}  // namespace orvane::relay
