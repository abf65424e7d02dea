// The relay server in-process on loopback ports, for tests that speak to it
// with the same client code the agent and the viewer use.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>

#include "orvane/json_text.h"
#include "orvane/net.h"
#include "orvane/relay/fronts.h"
#include "orvane/relay_client.h"
#include "orvane/relay_lookup.h"
#include "orvane/wsrelay.h"

namespace orvane::relay {

class RelayServer : public ::testing::Test {
protected:
    // With `tls`, the web front speaks wss://.
    void start(RelayConfig config = {}, std::shared_ptr<boost::asio::ssl::context> tls = nullptr) {
        if (config.key.empty() && !config.open) config.key = "relay key";
        config.tcp_viewer_wait = config.web_viewer_wait = 2;
        hub_ = std::make_shared<Hub>(io_, config, [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            log_.push_back(line);
        });
        const auto loopback = boost::asio::ip::make_address("127.0.0.1");
        tcp_port_ = start_tcp_front(hub_, {loopback, 0});
        web_port_ = start_web_front(hub_, {loopback, 0}, std::move(tls));
        thread_ = std::thread([this] { run_event_loop(io_, *hub_); });
    }
    void TearDown() override {
        if (HasFailure()) {
            std::lock_guard lock(mutex_);
            for (const auto& line : log_) std::cerr << "relay: " << line << "\n";
        }
        io_.stop();
        if (thread_.joinable()) thread_.join();
        if (hub_) hub_->clear_waiting();
    }

    std::string base() const { return "ws://127.0.0.1:" + std::to_string(web_port_); }

    Socket tcp(const json& request) {
        Socket s = Socket::connect_tcp("127.0.0.1", tcp_port_, 5);
        s.set_recv_timeout(5);
        send_json(s, MSG_RELAY, request);
        return s;
    }

    // The relay's reply to a request on a connection of its own.
    json reply_to(const json& request) {
        Socket s = tcp(request);
        return recv_json(s).second;
    }

    // Whether a line of the log holds `text`, waiting up to two seconds.
    bool logged(const std::string& text) {
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard lock(mutex_);
                for (const auto& line : log_)
                    if (line.find(text) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The log outlives the event loop, which outlives the hub's last user.
    std::mutex mutex_;
    std::vector<std::string> log_;
    boost::asio::io_context io_;
    std::shared_ptr<Hub> hub_;
    std::uint16_t tcp_port_ = 0, web_port_ = 0;
    std::thread thread_;
};

inline void send_text(Stream& s, const std::string& text) {
    s.send_all(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace orvane::relay
