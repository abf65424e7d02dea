// The agent's relay side: where the settings come from, the LAN addresses
// it announces, and both registration loops against scripted relays on
// loopback sockets (framed JSON for TCP, WebSocket frames for WebSocket).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent_test_support.h"
#include "orvane/agent/lockout.h"
#include "orvane/agent/relay.h"
#include "orvane/agent/workers.h"
#include "orvane/auth_digest.h"
#include "orvane/framing.h"
#include "orvane/json_text.h"
#include "orvane/net.h"
#include "orvane/tlsutil.h"

namespace orvane::agent {
namespace {

using test::AgentTest;

TEST(RelaySettingsTest, SourcesAndKeyRules) {
    orvane::test::TempDir dir;
    const auto file = [&](const char* name, const std::string& text) { orvane::test::write_file(dir / name, text); };
    const auto settings = [&](std::optional<std::string> option, std::string key) {
        return relay_settings(option, key, dir.path(), "wss://built.in", "built-in key");
    };

    // Nothing set: the built-in relay with its key.
    auto s = settings(std::nullopt, "");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->relay, "wss://built.in");
    EXPECT_EQ(s->key, "built-in key");
    EXPECT_FALSE(relay_settings(std::nullopt, "", dir.path(), "", "k")) << "no relay anywhere";

    // A blank file counts as absent; a relay from the option never takes the built-in key.
    file("agent_relay.txt", " \n\t");
    EXPECT_EQ(settings(std::nullopt, "")->relay, "wss://built.in");
    s = settings("relay.example.com", "");
    EXPECT_EQ(s->relay, "relay.example.com");
    EXPECT_EQ(s->key, "");
    EXPECT_FALSE(s->websocket());

    // The file, trimmed, with the key file.
    file("agent_relay.txt", "  ws://relay.lan:8080 \n");
    file("agent_relay_key.txt", "file key\n");
    s = settings(std::nullopt, "");
    EXPECT_EQ(s->relay, "ws://relay.lan:8080");
    EXPECT_EQ(s->key, "file key");
    EXPECT_TRUE(s->websocket());
    EXPECT_EQ(settings("other:7100", "option key")->key, "option key");

    file("agent_relay.txt", std::string("\xff\xfe", 2));
    EXPECT_THROW(settings(std::nullopt, ""), ValueError);
}

TEST(RelaySettingsTest, LanAddressesArePrivateSortedAsTextAndAtMostEight) {
    const std::vector<std::string> candidates = {
        "127.0.0.1",   "169.254.3.4",  "172.15.0.1", "172.32.0.1", "8.8.8.8",     "172.16.0.1", "172.31.255.1",
        "192.168.1.9", "192.168.1.10", "10.0.0.2",   "10.0.0.2",   "10.20.0.1",   "10.3.0.1",   "192.168.0.1",
    };
    EXPECT_EQ(private_lan_addrs(candidates, 5905),
              (std::vector<std::string>{"10.0.0.2:5905", "10.20.0.1:5905", "10.3.0.1:5905", "172.16.0.1:5905",
                                        "172.31.255.1:5905", "192.168.0.1:5905", "192.168.1.10:5905",
                                        "192.168.1.9:5905"}));
    EXPECT_TRUE(private_lan_addrs(candidates, 0).empty()) << "no LAN port: nothing announced";
    EXPECT_TRUE(lan_addrs(0).empty());
}

// A TCP relay that takes connections one after another and hands each to
// the test in turn.
class TcpRelay {
public:
    TcpRelay() : listener_(Listener::bind("127.0.0.1", 0)) {}
    std::uint16_t port() const { return listener_.port(); }
    Socket next() {
        Socket s = listener_.accept();
        s.set_recv_timeout(10);
        return s;
    }

private:
    Listener listener_;
};

// The loop on its own thread, ended through its pause (which records).
struct LoopRun {
    std::vector<double> pauses;
    std::atomic<int> allowed{0};
    std::thread thread;
    RelayPause pause() {
        return [this](double seconds) {
            pauses.push_back(seconds);
            return allowed-- > 0;
        };
    }
    ~LoopRun() {
        if (thread.joinable()) thread.join();
    }
};

class RelayLoops : public AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        agent = std::make_unique<Agent>(platform::current(), ctx, std::nullopt);
    }
    void TearDown() override {
        agent.reset();  // joins the data connections' threads
        AgentTest::TearDown();
    }

    const orvane::test::TestIdentity& id = orvane::test::test_identity();
    TlsContext ctx = server_context(id.cert, id.key);
    std::unique_ptr<Agent> agent;
};

TEST_F(RelayLoops, TcpRegistersAnswersPingsAndOpensOneDataConnectionPerCommand) {
    TcpRelay relay;
    LoopRun run;
    run.thread = std::thread([&] { relay_loop(*agent, "127.0.0.1", relay.port(), "", "123456789", {}, run.pause()); });

    Socket control = relay.next();
    EXPECT_EQ(recv_json(control).second, json({{"role", "agent"}, {"id", "123456789"}, {"key", ""}, {"proof", true}}));
    send_json(control, MSG_RELAY, {{"ok", true}});
    EXPECT_TRUE(log_has("registered with relay 127.0.0.1:" + std::to_string(relay.port()) + " as ID 123456789"));

    send_json(control, MSG_RELAY, {{"cmd", "ping"}});
    EXPECT_EQ(recv_json(control).second, json({{"pong", true}}));

    send_json(control, MSG_RELAY, {{"cmd", "connect"}, {"token", "t1"}});
    send_json(control, MSG_RELAY, {{"cmd", "connect"}, {"token", "t2"}});
    std::set<std::string> tokens;
    std::vector<Socket> data;
    for (int i = 0; i < 2; ++i) {
        data.push_back(relay.next());
        const json request = recv_json(data.back()).second;
        EXPECT_EQ(request["role"], "agent_data");
        EXPECT_EQ(request["key"], "");
        tokens.insert(request["token"].get<std::string>());
    }
    EXPECT_EQ(tokens, (std::set<std::string>{"t1", "t2"}));
    // The data connection then carries the agent's TLS: a viewer's hello gets an answer.
    auto viewer = TlsConnection::connect(client_context(), std::move(data[0]), "", 10);
    EXPECT_EQ(recv_msg(*viewer).type, MSG_AUTH);  // the nonce
    viewer->close();

    control.close();  // the loop reports the loss and pauses 5 s, where the test ends it
    run.thread.join();
    EXPECT_EQ(run.pauses, std::vector<double>{5});
    EXPECT_TRUE(log_has("relay connection lost ("));
    EXPECT_TRUE(log_has("); retry in 5s"));
}

TEST(RelayedSource, TheViewersAddressWhenTheRelayTellsAnIpAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"203.0.113.5", "203.0.113.5 via relay"},
        {"2001:db8::1", "2001:db8::1 via relay"},
        {"", "relay"},
        {"evil\nline", "relay"},
        {"1.2.3.4 via relay", "relay"},
    };
    for (const auto& [viewer, source] : cases) EXPECT_EQ(relayed_source(viewer), source) << viewer;
}

TEST_F(RelayLoops, RelayedViewersAreLockedOutByTheirOwnAddress) {
    orvane::test::write_file(dir / "agent_password.txt", "right password");
    TcpRelay relay;
    LoopRun run;
    run.thread = std::thread([&] { relay_loop(*agent, "127.0.0.1", relay.port(), "", "123456789", {}, run.pause()); });
    Socket control = relay.next();
    recv_json(control);
    send_json(control, MSG_RELAY, {{"ok", true}});

    // A connect command naming `viewer`, and the TLS of the data connection it opens.
    const auto relayed = [&](const std::string& viewer) {
        send_json(control, MSG_RELAY, {{"cmd", "connect"}, {"token", "t"}, {"viewer", viewer}});
        Socket data = relay.next();
        recv_json(data);
        return TlsConnection::connect(client_context(), std::move(data), "", 10);
    };
    for (int i = 0; i < MAX_FAILS; ++i) {
        auto conn = relayed("203.0.113.5");
        const auto digest = auth_digest("wrong", test::read_nonce(*conn));
        EXPECT_EQ(test::answer(*conn, Bytes(digest.begin(), digest.end())).value("error", ""), "wrong password");
    }
    EXPECT_TRUE(log_has("rejected 203.0.113.5 via relay (wrong password)"));
    auto locked = relayed("203.0.113.5");
    EXPECT_THROW(test::read_nonce(*locked), ConnectionError) << "that viewer is locked out";
    auto other = relayed("198.51.100.7");
    EXPECT_EQ(test::read_nonce(*other).size(), 32u) << "another viewer through the same relay is not";

    control.close();
    run.thread.join();
}

TEST_F(RelayLoops, TcpRefusalIsLoggedAndRetriedAfterTenSeconds) {
    TcpRelay relay;
    LoopRun run;
    run.thread = std::thread([&] { relay_loop(*agent, "127.0.0.1", relay.port(), "k", "123456789", {}, run.pause()); });
    Socket control = relay.next();
    recv_json(control);
    send_json(control, MSG_RELAY, {{"ok", false}, {"error", "bad key"}});
    run.thread.join();
    EXPECT_EQ(run.pauses, std::vector<double>{10});
    EXPECT_TRUE(log_has("relay register failed: bad key; retry in 10s"));
}

// A relay on a plain socket refuses five upgrades, then accepts one
// registration and drops it.
TEST_F(RelayLoops, WebSocketPausesDoubleUpToAMinuteAndStartOverAfterARegistration) {
    Listener listener = Listener::bind("127.0.0.1", 0);
    const std::string base = "ws://127.0.0.1:" + std::to_string(listener.port());
    LoopRun run;
    run.allowed = 5;
    run.thread = std::thread([&] { relay_loop_ws(*agent, base, "key", "123456789", {}, run.pause()); });

    std::vector<std::string> requests;
    const auto head_of = [](Socket& s) {
        std::string head;
        std::uint8_t c;
        while (head.find("\r\n\r\n") == std::string::npos && s.recv_some(&c, 1) == 1) head += static_cast<char>(c);
        return head;
    };
    for (int i = 0; i < 5; ++i) {  // refused five times: 5, 10, 20, 40, 60
        Socket s = listener.accept();
        s.set_recv_timeout(10);
        requests.push_back(head_of(s));
        const std::string no = "HTTP/1.1 403 Forbidden\r\n\r\nwrong key";
        s.send_all(reinterpret_cast<const std::uint8_t*>(no.data()), no.size());
    }
    {  // then registered, and dropped: the next pause is 5 again
        Socket s = listener.accept();
        s.set_recv_timeout(10);
        requests.push_back(head_of(s));
        const std::string yes = "HTTP/1.1 101 Switching Protocols\r\n\r\n";
        s.send_all(reinterpret_cast<const std::uint8_t*>(yes.data()), yes.size());
        const std::string ok = "{\"ok\": true}";
        Bytes frame{0x81, static_cast<std::uint8_t>(ok.size())};
        frame.insert(frame.end(), ok.begin(), ok.end());
        s.send_all(frame.data(), frame.size());
        EXPECT_TRUE(log_has("registered with relay " + base + " as ID 123456789"));
    }
    run.thread.join();
    EXPECT_EQ(run.pauses, (std::vector<double>{5, 10, 20, 40, 60, 5}));
    EXPECT_TRUE(log_has("relay connection lost (wrong key); retry in 5s"));
    EXPECT_TRUE(log_has("relay connection lost (wrong key); retry in 60s"));
    // A relay that answers at once, without a challenge, registers the agent as before.
    EXPECT_EQ(requests[0].rfind("GET /agent?id=123456789&key=key&lan=&proof=1 HTTP/1.1\r\n", 0), 0u) << requests[0];
}

// Destroying the agent ends the relay loop registered at the relay and a
// session in progress, and joins their threads before it returns.
TEST_F(RelayLoops, AnAgentThatGoesEndsAndJoinsItsRelayLoopAndConnections) {
    agent.reset();
    const std::size_t before = test::thread_count();
    agent = test::make_agent("password-1");
    TcpRelay relay;
    agent->start_relay([this, port = relay.port()](std::stop_token stop) {
        relay_loop(*agent, "127.0.0.1", port, "", "123456789", stop);
    });
    Socket control = relay.next();
    recv_json(control);
    send_json(control, MSG_RELAY, {{"ok", true}});
    ASSERT_TRUE(log_has("registered with relay"));

    Listener listener = Listener::bind("127.0.0.1", 0);
    std::thread listening([&] {
        try {
            lan_listener(*agent, listener);
        } catch (const Error&) {
            // closed below
        }
    });
    std::unique_ptr<TlsConnection> viewer;
    ASSERT_EQ(test::login_with_password(listener.port(), "password-1", &viewer).value("ok", false), true);
    listener.close();
    listening.join();

    agent.reset();
    EXPECT_EQ(workers_in_progress(), 0) << "a connection thread still runs";
    EXPECT_LE(test::thread_count(), before) << "a thread of the agent still runs";
    EXPECT_THROW(for (;;) recv_msg(*viewer), Error) << "the session's connection is closed";
    control.set_recv_timeout(10);
    EXPECT_THROW(for (;;) recv_json(control), Error) << "the registration is closed";
    EXPECT_EQ(orvane::test::read_file(dir / "agent.log").find("relay connection lost"), std::string::npos)
        << "an ordered stop is no lost connection";
}

}  // namespace
}  // namespace orvane::agent
