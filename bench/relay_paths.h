// A joined path through a WebSocket relay, as agent and viewer make it (the
// agent's data connection bridged to a local socket), for the relay
// benchmarks.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "orvane/json_text.h"
#include "orvane/net.h"
#include "orvane/relay_client.h"
#include "orvane/wsrelay.h"

namespace bench {

// Both ends of a joined path, raw (TLS goes on top where a bench wants it).
struct Path {
    orvane::Socket viewer, agent;
};

// Registers `id` with the open relay at `base` (`control` keeps the
// registration), then joins a viewer to it.
inline Path through_ws(const std::string& base, const std::string& id, std::shared_ptr<orvane::WebSocket>& control) {
    using namespace orvane;
    control = std::make_shared<WebSocket>(url_for(base, "agent", {{"id", id}, {"key", ""}, {"lan", ""}}));
    control->recv_json();
    Socket agent_side;
    std::thread agent([&] {
        const json connect = control->recv_json();
        agent_side = bridge(std::make_shared<WebSocket>(
            url_for(base, "data", {{"id", id}, {"token", connect["token"].get<std::string>()}, {"key", ""}})));
    });
    Socket viewer = viewer_connect(base, "", id);
    agent.join();
    return {std::move(viewer), std::move(agent_side)};
}

}  // namespace bench
