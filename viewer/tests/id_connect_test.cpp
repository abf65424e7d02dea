// Connecting by device ID through the real relay server and the agent's
// real registration loops, all in this process on loopback ports: the TCP
// relay, the WebSocket relay, the LAN cache in the settings file, and one
// pin per device whichever way it is reached.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <thread>

#include "agent_test_support.h"
#include "orvane/agent/files.h"
#include "orvane/agent/relay.h"
#include "orvane/relay/fronts.h"
#include "orvane/relay_client.h"
#include "orvane/relay_lookup.h"
#include "orvane/tlsutil.h"
#include "orvane/viewer/connector.h"
#include "orvane/viewer/id_paths.h"

namespace orvane::viewer {
namespace {

using orvane::test::write_file;

class IdConnect : public agent::test::AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        write_file(dir / "agent_password.txt", "right-password");
        relay::RelayConfig config;
        config.key = "relay key";
        hub_ = std::make_shared<relay::Hub>(*io_, config, [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            relay_log_ += line + "\n";
        });
        const auto loopback = boost::asio::ip::make_address("127.0.0.1");
        tcp_relay_ = "127.0.0.1:" + std::to_string(relay::start_tcp_front(hub_, {loopback, 0}));
        ws_relay_ = "ws://127.0.0.1:" + std::to_string(relay::start_web_front(hub_, {loopback, 0}, nullptr));
        relay_thread_ = std::thread([this] { io_->run(); });
    }

    void TearDown() override {
        io_->stop();
        relay_thread_.join();
        hub_->clear_waiting();
        hub_.reset();
        io_.reset();  // closes every relay connection: the agent's loops end at their pause
        for (auto& t : agent_loops_) t.join();
        agent_.reset();  // joins the data connections
        AgentTest::TearDown();
    }

    // The agent registers with one of the relays under `id`.
    void register_agent(const std::string& relay_address) {
        const auto& id = orvane::test::test_identity();
        if (!agent_) agent_ = std::make_unique<agent::Agent>(platform::current(), server_context(id.cert, id.key), std::nullopt);
        const auto stop_at_pause = [](double) { return false; };
        if (is_websocket_relay(relay_address)) {
            agent_loops_.emplace_back([this, relay_address, stop_at_pause] {
                agent::relay_loop_ws(*agent_, relay_address, "relay key", DEVICE, {}, stop_at_pause);
            });
        } else {
            const auto address = split_relay_address(relay_address);
            agent_loops_.emplace_back([this, address, stop_at_pause] {
                agent::relay_loop(*agent_, address.first, address.second, "relay key", DEVICE, {}, stop_at_pause);
            });
        }
        ASSERT_TRUE(log_has("registered with relay"));
    }

    ClientConnection connect_by_id(const std::string& relay_address, const ConfirmFingerprint& confirm) {
        Connector connector({DEVICE, "right-password", relay_address, "relay key"}, stores);
        return connector.open_conn(confirm, std::nullopt);
    }

    int joins() {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (auto at = relay_log_.find("joined viewer"); at != std::string::npos; at = relay_log_.find("joined viewer", at + 1))
            ++n;
        return n;
    }

    static constexpr const char* DEVICE = "123456789";
    orvane::test::TempDir home;
    Stores stores{home.path()};
    int asked = 0;
    std::string asked_label;
    ConfirmFingerprint yes = [this](const std::string& label, const std::string&) {
        asked_label = label;
        return ++asked, true;
    };
    std::string tcp_relay_, ws_relay_;

private:
    std::mutex mutex_;
    std::string relay_log_;
    std::unique_ptr<boost::asio::io_context> io_ = std::make_unique<boost::asio::io_context>();
    std::shared_ptr<relay::Hub> hub_;
    std::thread relay_thread_;
    std::unique_ptr<agent::Agent> agent_;
    std::vector<std::thread> agent_loops_;
};

TEST_F(IdConnect, BothRelaysReachTheDeviceUnderOnePin) {
    register_agent(tcp_relay_);
    ClientConnection first = connect_by_id(tcp_relay_, yes);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(asked_label, "ID 123456789");
    EXPECT_TRUE(PinStore(stores.pins_file())._load_pins().contains("id:123456789"));
    first.conn->close();

    register_agent(ws_relay_);
    EXPECT_EQ(vouched_fingerprint(lookup(ws_relay_, "relay key", DEVICE)),
              fingerprint_of_cert_file(orvane::test::test_identity().cert))
        << "the agent proved its certificate to the relay";
    ClientConnection second = connect_by_id(ws_relay_, yes);
    EXPECT_EQ(asked, 1) << "the pin from the TCP relay covers the WebSocket relay";
    EXPECT_EQ(joins(), 2);
    second.conn->close();
}

TEST_F(IdConnect, RelayRefusalsReachTheOperator) {
    try {
        connect_by_id(tcp_relay_, yes);
        ADD_FAILURE();
    } catch (const ConnectionError& e) {
        EXPECT_STREQ(e.what(), "device 123456789 is not online");
    }
    try {
        Connector({DEVICE, "", ws_relay_, "wrong"}, stores).open_conn(yes, std::nullopt);
        ADD_FAILURE();
    } catch (const ConnectionError& e) {
        EXPECT_STREQ(e.what(), "wrong relay key");
    }
    try {
        Connector({DEVICE, "", "", ""}, stores).open_conn(yes, std::nullopt);
        ADD_FAILURE();
    } catch (const ConnectionError& e) {
        EXPECT_STREQ(e.what(), ERR_SET_RELAY);
    }
}

TEST_F(IdConnect, ACachedLanAddressThatAnswersNeedsNoRelay) {
    register_agent(ws_relay_);  // so the relay could carry it too
    agent::test::RunningListener lan;
    const std::string address = "127.0.0.1:" + std::to_string(lan.port());
    stores.set_lan_address(DEVICE, address);
    ClientConnection c = connect_by_id(ws_relay_, yes);
    EXPECT_EQ(joins(), 0);
    EXPECT_EQ(stores.lan_address(DEVICE), address);
    EXPECT_TRUE(PinStore(stores.pins_file())._load_pins().contains("id:123456789"));
    c.conn->close();
}

TEST_F(IdConnect, AStaleOrForeignLanAddressFallsBackToTheRelay) {
    register_agent(ws_relay_);
    // Stale: nothing listens there any more; the relay's lookup has no LAN
    // address for this agent on loopback, so the relay carries it.
    const orvane::test::ReservedPort refusing;  // no other program takes it meanwhile
    const std::string refused = "127.0.0.1:" + std::to_string(refusing.number());
    stores.set_lan_address(DEVICE, refused);
    connect_by_id(ws_relay_, yes).conn->close();
    EXPECT_EQ(joins(), 1);

    // Foreign: the cached address answers with another certificate. The
    // entry goes, the relay carries the connection, and the device's own
    // pin holds without a warning.
    orvane::test::TempDir other;
    const auto files = ensure_cert(other / "cert.pem", other / "key.pem");
    const auto& cert = files.first;
    const auto& key = files.second;
    Listener foreign = Listener::bind("127.0.0.1", 0);
    std::thread stranger([&] {
        try {
            Socket s = foreign.accept();
            auto tls = TlsConnection::accept(server_context(cert, key), std::move(s), 10);
            std::uint8_t b;
            tls->set_recv_timeout(10);
            tls->recv_some(&b, 1);
        } catch (const std::exception&) {
        }
    });
    stores.set_lan_address(DEVICE, "127.0.0.1:" + std::to_string(foreign.port()));
    ClientConnection c = connect_by_id(ws_relay_, yes);
    EXPECT_EQ(asked, 1) << "asked once, on the first connection";
    EXPECT_FALSE(stores.lan_address(DEVICE)) << "the foreign address is forgotten";
    EXPECT_EQ(joins(), 2);
    c.conn->close();
    stranger.join();
}

}  // namespace
}  // namespace orvane::viewer
