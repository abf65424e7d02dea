// Reaching a real agent by its device ID through the real relay program:
// wss:// with a certificate from a test authority that the processes trust
// through SSL_CERT_FILE, and the TCP relay; the LAN shortcut; the relay
// going away and coming back; refusals. The viewer side is the viewer's own
// connection code (Connector), run in this process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "agent_process.h"
#include "e2e_util.h"
#include "orvane/relay_client.h"
#include "orvane/relay_lookup.h"
#include "orvane/viewer/connector.h"
#include "relay_process.h"
#include "test_support.h"
#include "xvfb.h"

namespace orvane::test {
namespace {

using viewer::ConnectParams;
using viewer::Connector;
using viewer::Stores;

const char* RELAY_KEY = "e2e relay key";

class RelayE2E : public ::testing::Test {
protected:
    void SetUp() override {
        authority = make_test_authority(dir.path());
        // Trusted by the agent, the relay's clients here, and libcurl.
        ::setenv("SSL_CERT_FILE", authority.ca_cert.c_str(), 1);
        relay = std::make_unique<RelayProcess>(dir.path(), authority, RELAY_KEY);
        paint_root(remote.name());
        std::filesystem::create_directories(dir / "agent");
        std::filesystem::create_directories(dir / "viewer-home");
        agent = std::make_unique<AgentProcess>(dir / "agent", remote.name());
        write_file(dir / "agent" / "agent_password.txt", "e2e-password");
    }
    void TearDown() override {
        if (agent) agent->kill();
        ::unsetenv("SSL_CERT_FILE");
    }

    // Starts the agent registered with `relay_address`; returns its device ID.
    std::string start_agent(const std::string& relay_address, const std::string& key = RELAY_KEY) {
        write_file(dir / "agent" / "agent_relay.txt", relay_address + "\n");
        write_file(dir / "agent" / "agent_relay_key.txt", key + "\n");
        agent->start();
        return read_file(dir / "agent" / "agent_id.txt");
    }

    bool agent_says(const std::string& text, double seconds = 20) {
        for (double waited = 0; waited < seconds; waited += 0.1) {
            if (agent->output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    ClientConnection connect_by_id(const std::string& id, const std::string& relay_address,
                                           const std::string& key = RELAY_KEY) {
        Connector connector(ConnectParams{id, "e2e-password", relay_address, key}, Stores(dir / "viewer-home"));
        return connector.open_conn(
            [this](const std::string& label, const std::string&) {
                asked.push_back(label);
                return true;
            },
            std::nullopt);
    }

    // The first picture message of a session: whole JPEG or video.
    static std::uint8_t first_picture(ClientConnection& c) {
        c.conn->set_recv_timeout(20);
        for (;;) {
            const Message m = recv_msg(*c.conn);
            if (m.type == MSG_FRAME || m.type == MSG_VIDEO) return m.type;
        }
    }

    std::size_t joins() const { return count_of(relay->output(), "joined viewer"); }

    TempDir dir;
    Xvfb remote;
    TestAuthority authority;
    std::unique_ptr<RelayProcess> relay;
    std::unique_ptr<AgentProcess> agent;
    std::vector<std::string> asked;
};

TEST_F(RelayE2E, ByIdThroughTheWssRelayAndTheTcpRelayUnderOnePin) {
    const std::string id = start_agent(relay->wss_url());
    ASSERT_TRUE(agent_says("registered with relay " + relay->wss_url() + " as ID " + id)) << agent->output();

    // No LAN address answers on loopback, so the relay carries the session.
    ClientConnection over_ws = connect_by_id(id, relay->wss_url());
    EXPECT_EQ(first_picture(over_ws), MSG_FRAME);
    EXPECT_EQ(asked, std::vector<std::string>{"ID " + id});
    over_ws.conn->close();

    start_agent(relay->tcp_address());
    ASSERT_TRUE(agent_says("registered with relay " + relay->tcp_address() + " as ID " + id)) << agent->output();
    ClientConnection over_tcp = connect_by_id(id, relay->tcp_address());
    EXPECT_EQ(first_picture(over_tcp), MSG_FRAME);
    EXPECT_EQ(asked.size(), 1u) << "the pin of the first path holds for the second";
    EXPECT_GE(joins(), 2u) << relay->output();
    EXPECT_NE(agent->output().find("connected 127.0.0.1 via relay"), std::string::npos)
        << "the relay told the agent the viewer's address";
}

// The fixture's relay takes both fronts' ports with "any": the ports its
// listening lines name are the ones it listens on, and no others.
TEST_F(RelayE2E, AnyPortsAreTheOnesTheRelayNamesAndListensOn) {
    EXPECT_NE(relay->tcp_port(), relay->web_port());
    EXPECT_EQ(listening_tcp_ports(relay->pid()), (std::set<std::uint16_t>{relay->tcp_port(), relay->web_port()}));
}

TEST_F(RelayE2E, ARelayThatGoesAwayIsRegisteredWithAgainWhenItIsBack) {
    const std::string id = start_agent(relay->wss_url());
    ASSERT_TRUE(agent_says("registered with relay"));
    relay->kill();
    EXPECT_TRUE(agent_says("relay connection lost (")) << agent->output();
    relay->start();
    // The first pause is 5 s; the relay is back well before it ends.
    const auto registered = [&] {
        const std::string out = agent->output();
        const auto first = out.find("registered with relay");
        return first != std::string::npos && out.find("registered with relay", first + 1) != std::string::npos;
    };
    for (int i = 0; i < 150 && !registered(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(registered()) << agent->output();
    ClientConnection c = connect_by_id(id, relay->wss_url());
    EXPECT_EQ(first_picture(c), MSG_FRAME);
}

TEST_F(RelayE2E, WrongKeysAndUnknownDevicesAreRefusedClearly) {
    const std::string id = start_agent(relay->wss_url(), "not the key");
    EXPECT_TRUE(agent_says("relay connection lost (wrong relay key); retry in 5s")) << agent->output();
    try {
        connect_by_id(id, relay->tcp_address(), "not the key");
        ADD_FAILURE();
    } catch (const ConnectionError& e) {
        EXPECT_STREQ(e.what(), "wrong relay key");
    }
    try {
        connect_by_id("111111111", relay->wss_url());
        ADD_FAILURE();
    } catch (const ConnectionError& e) {
        EXPECT_STREQ(e.what(), "device 111111111 is not online");
    }
    EXPECT_NE(relay->output().find("refused 127.0.0.1: wrong relay key"), std::string::npos);
}

// Needs a private address of its own: run through in_private_network.sh
// (ctest runs it only that way, as relay_e2e_lan_shortcut).
TEST_F(RelayE2E, TheLanShortcutSkipsTheRelayWhileTheAgentAnswersDirectly) {
    const char* lan = std::getenv("ORVANE_E2E_LAN_ADDRESS");
    if (!lan) GTEST_SKIP() << "needs a private address: run through tests/e2e/in_private_network.sh";
    const std::string id = start_agent(relay->wss_url());
    ASSERT_TRUE(agent_says("registered with relay"));
    const std::string lan_address = std::string(lan) + ":" + std::to_string(agent->port());
    EXPECT_EQ(lookup(relay->wss_url(), RELAY_KEY, id).value("lan", json()), json::array({lan_address}));

    ClientConnection direct = connect_by_id(id, relay->wss_url());
    EXPECT_EQ(first_picture(direct), MSG_FRAME);
    EXPECT_EQ(joins(), 0u) << "reached on its LAN address, not through the relay";
    EXPECT_EQ(Stores(dir / "viewer-home").lan_address(id), lan_address);
    direct.conn->close();

    // The address goes away: the cached address and the relay's list no
    // longer answer, so the relay carries the next session.
    ASSERT_EQ(std::system(("ip addr del " + std::string(lan) + "/16 dev lo").c_str()), 0);
    ClientConnection relayed = connect_by_id(id, relay->wss_url());
    EXPECT_EQ(first_picture(relayed), MSG_FRAME);
    EXPECT_EQ(joins(), 1u) << relay->output();
    EXPECT_EQ(asked.size(), 1u) << "one pin for the LAN address and the relay";
}

}  // namespace
}  // namespace orvane::test
