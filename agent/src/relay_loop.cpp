// Registration with a relay and the data connections it asks for: the TCP
// relay (framed JSON requests) and the WebSocket relay (see relay.h for the
// threads).
#include "orvane/sys_socket.h"

#include <memory>
#include <thread>

#include "orvane/agent/agent.h"
#include "orvane/agent/connection.h"
#include "orvane/agent/files.h"
#include "orvane/agent/relay.h"
#include "orvane/json_text.h"
#include "orvane/relay_client.h"
#include "orvane/relay_proof.h"
#include "orvane/relay_wire.h"
#include "orvane/wsrelay.h"

namespace orvane::agent {

namespace {

// Sends "ping" every WS_PING_EVERY seconds until stopped (the stop wakes its
// wait) or a send fails. Joined when the returned thread goes.
std::jthread start_pinger(std::shared_ptr<WebSocket> ws) {
    return std::jthread([ws = std::move(ws)](std::stop_token stop) {
        while (!wait_for_stop(stop, WS_PING_EVERY)) {
            try {
                ws->send(std::string(WS_PING));
            } catch (const std::exception&) {
                return;
            }
        }
    });
}

// The given pause, else one that a stop request cuts short (and ends the loop).
RelayPause pause_or_stop(const RelayPause& pause, std::stop_token stop) {
    if (pause) return pause;
    return [stop](double seconds) { return !wait_for_stop(stop, seconds); };
}

}  // namespace

std::string relayed_source(const std::string& viewer) {
    unsigned char parsed[16];
    const bool ip = viewer.size() <= 45 && (inet_pton(AF_INET, viewer.c_str(), parsed) == 1 ||
                                            inet_pton(AF_INET6, viewer.c_str(), parsed) == 1);
    return ip ? viewer + " via relay" : "relay";
}

void relay_loop(Agent& agent, const std::string& host, std::uint16_t port, const std::string& key,
                const std::string& device_id, std::stop_token stop, const RelayPause& given_pause) {
    const TlsContext& ctx = agent.tls();
    const RelayPause pause = pause_or_stop(given_pause, stop);
    while (!stop.stop_requested()) {
        try {
            Socket conn = Socket::connect_tcp(host, port, RELAY_CONNECT_TIMEOUT);
            const std::stop_callback close_on_stop(stop, [&conn] { conn.close(); });
            conn.set_recv_timeout(RELAY_CONNECT_TIMEOUT);
            conn.set_send_timeout(RELAY_CONNECT_TIMEOUT);
            send_relay(conn, agent_registration(device_id, key));
            json first = recv_json(conn).second;
            if (const auto challenge = relay_challenge(first)) {
                send_relay(conn, prove_registration(ctx, device_id, *challenge));
                first = recv_json(conn).second;
            }
            const RelayReply reply = parse_relay_reply(first);
            if (!reply.ok) {
                const std::string error = reply.error.value_or("");
                log("relay register failed: " + (error.empty() ? std::string("refused") : error) + "; retry in 10s");
                conn.close();
                if (!pause(RELAY_REFUSED_PAUSE)) return;
                continue;
            }
            log("registered with relay " + host + ":" + std::to_string(port) + " as ID " + device_id);
            conn.set_recv_timeout(RELAY_IDLE_RECEIVE);
            for (;;) {
                json message;
                try {
                    message = recv_json(conn).second;
                } catch (const TimeoutError&) {
                    continue;  // silence never ends a registration
                }
                const auto command = parse_relay_command(message);
                if (!command) continue;
                if (command->cmd == CMD_PING) {
                    send_relay(conn, pong_answer());
                } else if (command->cmd == CMD_CONNECT) {
                    agent.start_connection([&agent, host, port, key, c = *command](std::stop_token data_stop) {
                        _relay_data(agent, host, port, key, c.token, c.viewer, data_stop);
                    });
                }
            }
        } catch (const std::exception& e) {
            if (stop.stop_requested()) return;
            log("relay connection lost (" + std::string(e.what()) + "); retry in 5s");
        }
        if (!pause(RELAY_LOST_PAUSE)) return;
    }
}

void _relay_data(Agent& agent, const std::string& host, std::uint16_t port, const std::string& key,
                 const std::string& token, const std::string& viewer, std::stop_token stop) {
    Socket conn;
    try {
        conn = Socket::connect_tcp(host, port, RELAY_CONNECT_TIMEOUT);
        sys::set_int_option(conn.fd(), IPPROTO_TCP, TCP_NODELAY, 1);
        conn.set_recv_timeout(RELAY_CONNECT_TIMEOUT);
        conn.set_send_timeout(RELAY_CONNECT_TIMEOUT);
        send_relay(conn, data_request(token, key));
    } catch (const std::exception& e) {
        log("relay data error: " + std::string(e.what()));
        return;
    }
    serve_tls(agent, std::move(conn), Address{relayed_source(viewer), 0}, {}, stop);
}

void relay_loop_ws(Agent& agent, const std::string& base, const std::string& key, const std::string& device_id,
                   std::stop_token stop, const RelayPause& given_pause) {
    const TlsContext& ctx = agent.tls();
    const RelayPause pause = pause_or_stop(given_pause, stop);
    double delay = WS_FIRST_PAUSE;
    while (!stop.stop_requested()) {
        std::shared_ptr<WebSocket> ws;
        try {
            std::string lan;
            for (const auto& a : lan_addrs(agent.lan_port())) lan += (lan.empty() ? "" : ",") + a;
            ws = std::make_shared<WebSocket>(
                url_for(base, "agent", {{"id", device_id}, {"key", key}, {"lan", lan}, {"proof", "1"}}),
                RELAY_CONNECT_TIMEOUT);
            const std::stop_callback close_on_stop(stop, [ws] { ws->sock().close(); });
            ws->sock().set_recv_timeout(WS_REPLY_TIMEOUT);
            json first = ws->recv_json();
            if (const auto challenge = relay_challenge(first)) {
                ws->send(to_json(prove_registration(ctx, device_id, *challenge)));
                first = ws->recv_json();
            }
            if (!parse_relay_reply(first).ok) throw ConnectionError("relay refused registration");
            ws->sock().set_recv_timeout(0);
            log("registered with relay " + base + " as ID " + device_id);
            delay = WS_FIRST_PAUSE;

            const std::jthread pinger = start_pinger(ws);
            for (;;) {
                const auto command = parse_relay_command(ws->recv_json());
                if (!command) throw ValueError("relay sent a message that is not a JSON object");
                if (command->cmd == CMD_CONNECT) {
                    agent.start_connection([&agent, base, key, device_id, c = *command](std::stop_token data_stop) {
                        _relay_data_ws(agent, base, key, device_id, c.token, c.viewer, data_stop);
                    });
                }
            }
        } catch (const std::exception& e) {
            if (!stop.stop_requested())
                log("relay connection lost (" + std::string(e.what()) + "); retry in " +
                    std::to_string(static_cast<int>(delay)) + "s");
        }
        if (ws) ws->close();
        if (stop.stop_requested() || !pause(delay)) return;
        delay = std::min(delay * 2, WS_LONGEST_PAUSE);
    }
}

void _relay_data_ws(Agent& agent, const std::string& base, const std::string& key, const std::string& device_id,
                    const std::string& token, const std::string& viewer, std::stop_token stop) {
    Socket bridged;
    try {
        auto ws = std::make_shared<WebSocket>(
            url_for(base, "data", {{"id", device_id}, {"token", token}, {"key", key}}), RELAY_CONNECT_TIMEOUT);
        bridged = bridge(std::move(ws));
    } catch (const std::exception& e) {
        log("relay data error: " + std::string(e.what()));
        return;
    }
    serve_tls(agent, std::move(bridged), Address{relayed_source(viewer), 0}, {}, stop);
}

}  // namespace orvane::agent
