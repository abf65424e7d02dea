// The real orvane-relay with few file descriptors (128, under prlimit),
// flooded on either front with connections that send nothing: an agent
// in the middle of its registration is still bound, because the relay
// stops taking connections before it runs out of descriptors.
#include <gtest/gtest.h>

#include "child_process.h"
#include "orvane/json_text.h"
#include "orvane/net.h"
#include "orvane/relay_proof.h"
#include "orvane/relay_wire.h"
#include "orvane/tlsutil.h"
#include "test_support.h"

namespace orvane::test {
namespace {

constexpr int FLOOD = 300;

class RelayOutOfDescriptors : public ::testing::TestWithParam<const char*> {};

TEST_P(RelayOutOfDescriptors, AnAgentMidRegistrationIsStillBound) {
    TempDir dir;
    write_file(dir.path() / "key", "relay key\n");
    ChildProcess relay("/usr/bin/prlimit",
                       {"--nofile=128:128", ORVANE_RELAY_BIN, "--bind", "127.0.0.1", "--tcp-port", "any", "--web-port",
                        "any", "--key-file", (dir.path() / "key").string(), "--ids", (dir.path() / "ids").string(),
                        "--max-per-source", "100000"},
                       {}, dir.path() / "relay.txt");
    const std::uint16_t tcp_port = relay.wait_for_port("TCP relay listening on port ", 10);
    const std::uint16_t web_port = relay.wait_for_port("WebSocket relay listening on port ", 10);

    const auto& identity = test_identity();
    const TlsContext agent_tls = server_context(identity.cert, identity.key);
    Socket agent = Socket::connect_tcp("127.0.0.1", tcp_port, 5);
    agent.set_recv_timeout(5);
    send_json(agent, MSG_RELAY, {{"role", "agent"}, {"id", "123456789"}, {"key", "relay key"}, {"proof", true}});
    const json challenge = recv_json(agent).second;

    const std::uint16_t flooded = std::string(GetParam()) == "tcp" ? tcp_port : web_port;
    std::vector<Socket> flood;
    for (int i = 0; i < FLOOD; ++i) flood.push_back(Socket::connect_tcp("127.0.0.1", flooded, 5));
    EXPECT_TRUE(relay.wait_for_output("too many connections", 5)) << relay.output();

    send_json(agent, MSG_RELAY, prove_registration(agent_tls, "123456789", challenge.value("challenge", "")));
    EXPECT_EQ(recv_json(agent).second, json({{"ok", true}})) << relay.output();
    EXPECT_TRUE(relay.wait_for_output("at most 96 connections", 1)) << relay.output();
}

INSTANTIATE_TEST_SUITE_P(Fronts, RelayOutOfDescriptors, ::testing::Values("tcp", "web"));

}  // namespace
}  // namespace orvane::test
