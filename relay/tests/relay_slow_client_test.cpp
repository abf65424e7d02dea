// Clients that send but do not read what the relay answers: the relay's
// queue for them stays bounded, and it drops them instead.
#include "relay_fixture.h"

namespace orvane::relay {
namespace {

using namespace std::chrono_literals;

TEST_F(RelayServer, AnAgentThatSendsPingsButReadsNoPongsIsDropped) {
    start();
    WebSocket agent(url_for(base(), "agent", {{"id", "123456789"}, {"key", "relay key"}, {"lan", ""}}));
    ASSERT_EQ(agent.recv_json(), json({{"ok", true}}));
    // The client's receive buffer keeps its usual size: shrunk after the
    // connection is made, it drops pongs the relay may already send, and
    // TCP then waits out growing retransmission times before the relay's
    // window reaches it again, which stalls the pings for minutes.
    auto& sock = dynamic_cast<Socket&>(agent.sock());
    // Long enough never to cut a frame in two (the relay reads all the
    // time, if slowly under a sanitizer).
    sock.set_send_timeout(60);

    // Pings in batches, each answered by a pong that is never read.
    const std::uint8_t mask[4] = {1, 2, 3, 4};
    const Bytes one = ws_client_frame(0x1, reinterpret_cast<const std::uint8_t*>("ping"), 4, mask);
    Bytes batch;
    for (int i = 0; i < 10000; ++i) batch.insert(batch.end(), one.begin(), one.end());
    bool dropped = false;
    const auto until = std::chrono::steady_clock::now() + 240s;
    for (int sent = 0; sent < 400 && !dropped && std::chrono::steady_clock::now() < until; ++sent) {
        try {
            sock.send_all(batch.data(), batch.size());
        } catch (const TimeoutError&) {
            break;
        } catch (const std::exception&) {
            dropped = true;
        }
    }
    EXPECT_TRUE(dropped) << "4 million unread pongs waited in the relay";
    EXPECT_TRUE(logged("dropped 127.0.0.1: it does not read what the relay sends"));
    EXPECT_TRUE(logged("unregistered 123456789"));
}

}  // namespace
}  // namespace orvane::relay
