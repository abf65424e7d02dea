// The relay's main paths, spoken to by the same client code the agent and
// the viewer use: framed requests for the TCP relay, the WebSocket client,
// viewer_connect and lookup for the web relay.
#include "relay_fixture.h"

namespace orvane::relay {
namespace {

TEST_F(RelayServer, TcpJoinsAViewerWithTheAgentsDataConnection) {
    start();
    Socket control = tcp({{"role", "agent"}, {"id", "123456789"}, {"key", "relay key"}});
    EXPECT_EQ(recv_json(control).second, json({{"ok", true}}));

    Socket viewer = tcp({{"role", "viewer"}, {"id", "123456789"}, {"key", "relay key"}});
    const json connect = recv_json(control).second;
    ASSERT_EQ(connect["cmd"], "connect");
    const std::string token = connect["token"];
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(connect.value("viewer", ""), "127.0.0.1") << "the agent keys its limits on the viewer's address";

    Socket data = tcp({{"role", "agent_data"}, {"token", token}, {"key", "relay key"}});
    EXPECT_EQ(recv_json(viewer).second, json({{"ok", true}}));
    send_text(viewer, "client hello");
    EXPECT_EQ(_recv_exact(data, 12), Bytes({'c', 'l', 'i', 'e', 'n', 't', ' ', 'h', 'e', 'l', 'l', 'o'}));
    send_text(data, "server");
    EXPECT_EQ(_recv_exact(viewer, 6), Bytes({'s', 'e', 'r', 'v', 'e', 'r'}));

    // The token was for one connection only.
    Socket again = tcp({{"role", "agent_data"}, {"token", token}, {"key", "relay key"}});
    std::uint8_t byte;
    EXPECT_EQ(again.recv_some(&byte, 1), 0u);
    EXPECT_TRUE(logged("unknown connect token"));

    viewer.close();
    EXPECT_EQ(data.recv_some(&byte, 1), 0u) << "either side ending ends the pair";
    EXPECT_TRUE(logged("ended viewer 127.0.0.1 with device 123456789: 12 bytes to the device, 6 bytes from it"));
}

TEST_F(RelayServer, TcpRefusalsAreClearTexts) {
    start();
    const auto refusal = [&](const json& request) { return reply_to(request).value("error", ""); };
    EXPECT_EQ(refusal({{"role", "viewer"}, {"id", "1"}, {"key", "guess"}}), "wrong relay key");
    EXPECT_EQ(refusal({{"role", "agent"}, {"id", "1"}, {"key", "guess"}}), "wrong relay key");
    EXPECT_EQ(refusal({{"role", "viewer"}, {"id", "999999999"}, {"key", "relay key"}}),
              "device 999999999 is not online");
    EXPECT_EQ(refusal({{"role", "boss"}, {"key", "relay key"}}), "unknown role");

    Socket big = Socket::connect_tcp("127.0.0.1", tcp_port_, 5);
    big.set_recv_timeout(5);
    const Bytes header = {MSG_RELAY, 0, 1, 0, 0};  // 65536 bytes announced
    big.send_all(header.data(), header.size());
    EXPECT_EQ(recv_json(big).second.value("error", ""), "request too large");

    // An agent that registers but never opens the data connection.
    Socket control = tcp({{"role", "agent"}, {"id", "123456789"}, {"key", "relay key"}});
    recv_json(control);
    Socket viewer = tcp({{"role", "viewer"}, {"id", "123456789"}, {"key", "relay key"}});
    EXPECT_EQ(recv_json(viewer).second.value("error", ""), "the device did not connect in time");
}

TEST_F(RelayServer, ANewerRegistrationReplacesTheOlderAndAClosedOneUnregisters) {
    start();
    Socket first = tcp({{"role", "agent"}, {"id", "123456789"}, {"key", "relay key"}});
    recv_json(first);
    Socket second = tcp({{"role", "agent"}, {"id", "123456789"}, {"key", "relay key"}});
    recv_json(second);
    std::uint8_t byte;
    EXPECT_EQ(first.recv_some(&byte, 1), 0u) << "the older control connection is closed";

    Socket viewer = tcp({{"role", "viewer"}, {"id", "123456789"}, {"key", "relay key"}});
    EXPECT_EQ(recv_json(second).second["cmd"], "connect");
    viewer.close();

    second.close();
    EXPECT_TRUE(logged("unregistered 123456789"));
    EXPECT_EQ(reply_to({{"role", "viewer"}, {"id", "123456789"}, {"key", "relay key"}}).value("error", ""),
              "device 123456789 is not online");
}

TEST_F(RelayServer, WebSocketRegistrationLookupAndJoin) {
    start();
    auto agent = std::make_shared<WebSocket>(
        url_for(base(), "agent", {{"id", "123456789"}, {"key", "relay key"}, {"lan", "192.168.1.5:5905,10.0.0.2:5905"}}));
    EXPECT_EQ(agent->recv_json(), json({{"ok", true}}));
    agent->send(std::string("ping"));
    EXPECT_EQ(agent->recv().payload, Bytes({'p', 'o', 'n', 'g'}));

    const json found = lookup(base(), "relay key", "123456789");
    EXPECT_EQ(found, json({{"online", true}, {"lan", {"192.168.1.5:5905", "10.0.0.2:5905"}}}));
    EXPECT_EQ(lookup(base(), "relay key", "111111111")["online"], false);

    // The viewer waits while the agent opens its data connection.
    std::thread agent_side([&] {
        const json connect = agent->recv_json();
        auto data = std::make_shared<WebSocket>(url_for(
            base(), "data", {{"id", "123456789"}, {"token", connect.value("token", "")}, {"key", "relay key"}}));
        Socket joined = bridge(data);
        joined.set_recv_timeout(5);
        EXPECT_EQ(_recv_exact(joined, 5), Bytes({'h', 'e', 'l', 'l', 'o'}));
        send_text(joined, "welcome");
        std::uint8_t byte;
        EXPECT_EQ(joined.recv_some(&byte, 1), 0u);  // the viewer left
    });
    Socket viewer = viewer_connect(base(), "relay key", "123456789");
    viewer.set_recv_timeout(5);
    send_text(viewer, "hello");
    EXPECT_EQ(_recv_exact(viewer, 7), Bytes({'w', 'e', 'l', 'c', 'o', 'm', 'e'}));
    viewer.close();
    agent_side.join();
    EXPECT_TRUE(logged("joined viewer 127.0.0.1 with device 123456789"));
}

TEST_F(RelayServer, WebSocketRefusals) {
    start();
    try {
        WebSocket ws(url_for(base(), "agent", {{"id", "123456789"}, {"key", "guess"}, {"lan", ""}}));
        ADD_FAILURE() << "registered with a wrong key";
    } catch (const ConnectionError& e) {
        EXPECT_STREQ(e.what(), "wrong relay key");
    }
    try {
        viewer_connect(base(), "relay key", "999999999");
        ADD_FAILURE();
    } catch (const ConnectionError& e) {
        EXPECT_STREQ(e.what(), "device 999999999 is not online");
    }
    try {
        WebSocket ws(url_for(base(), "data", {{"id", "123456789"}, {"token", "0123"}, {"key", "relay key"}}));
        ADD_FAILURE() << "a stranger's token was taken";
    } catch (const ConnectionError& e) {
        EXPECT_STREQ(e.what(), "unknown connect token");
    }
    EXPECT_THROW(lookup(base(), "guess", "123456789"), ConnectionError);
}

TEST_F(RelayServer, LimitsPerSource) {
    RelayConfig config;
    config.max_per_source = 2;
    start(config);
    Socket a = Socket::connect_tcp("127.0.0.1", tcp_port_, 5), b = Socket::connect_tcp("127.0.0.1", tcp_port_, 5);
    Socket c = Socket::connect_tcp("127.0.0.1", tcp_port_, 5);
    c.set_recv_timeout(5);
    std::uint8_t byte;
    EXPECT_EQ(c.recv_some(&byte, 1), 0u) << "the third connection from one address is closed";
    EXPECT_TRUE(logged("refused 127.0.0.1: too many connections from this address"));
}

TEST_F(RelayServer, AnOpenRelayTakesAnyKey) {
    RelayConfig config;
    config.open = true;
    start(config);
    Socket control = tcp({{"role", "agent"}, {"id", "123456789"}, {"key", "anything"}});
    EXPECT_EQ(recv_json(control).second, json({{"ok", true}}));
}

}  // namespace
}  // namespace orvane::relay
