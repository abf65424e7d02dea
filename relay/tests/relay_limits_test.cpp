// The relay's limits hold for as long as connections live, and running out
// of descriptors or of handshake budget slows it down instead of spinning.
#include <sys/syscall.h>
#include <unistd.h>

#include <fcntl.h>

#include <boost/asio/post.hpp>

#include <future>
#include <sstream>

#include "orvane/tlsutil.h"
#include "descriptors_used_up.h"
#include "relay_fixture.h"
#include "test_support.h"

namespace orvane::relay {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<WebSocket> register_agent(const std::string& base, const std::string& id) {
    auto ws = std::make_shared<WebSocket>(url_for(base, "agent", {{"id", id}, {"key", "relay key"}, {"lan", ""}}));
    EXPECT_EQ(ws->recv_json(), json({{"ok", true}}));
    return ws;
}

// Whether the relay closes a new connection at once (refused by a limit)
// rather than waiting for its request.
bool closed_at_once(std::uint16_t port) {
    Socket s = Socket::connect_tcp("127.0.0.1", port, 5);
    s.set_recv_timeout(1);
    std::uint8_t byte;
    try {
        return s.recv_some(&byte, 1) == 0;
    } catch (const TimeoutError&) {
        return false;
    }
}

TEST_F(RelayServer, RegisteredAgentsKeepTheirPlaceInThePerSourceLimit) {
    RelayConfig config;
    config.max_per_source = 2;
    start(config);
    auto first = register_agent(base(), "111111111");
    auto second = register_agent(base(), "222222222");
    EXPECT_TRUE(closed_at_once(web_port_)) << "two registrations fill the source's places";
    EXPECT_TRUE(logged("too many connections from this address"));
    first->close();
    EXPECT_TRUE(logged("unregistered 111111111"));
    EXPECT_FALSE(closed_at_once(web_port_)) << "a closed connection gives its place back";
}

TEST_F(RelayServer, ConnectionsWithTheRelayKeyHaveACapOfTheirOwn) {
    RelayConfig config;
    config.max_per_key = 1;
    start(config);
    auto agent = register_agent(base(), "111111111");
    EXPECT_THROW(lookup(base(), "relay key", "111111111"), Error);
    EXPECT_TRUE(logged("too many connections with the relay key"));
    EXPECT_FALSE(closed_at_once(web_port_)) << "a connection without the key is not counted against it";
}

TEST(SourceBucket, Ipv6SourcesCountPerSlash64) {
    const std::pair<const char*, const char*> cases[] = {
        {"203.0.113.7", "203.0.113.7"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::ffff", "2001:db8:1:2::/64"},
        {"::ffff:203.0.113.7", "::ffff:203.0.113.7"},
        {"?", "?"},
    };
    for (const auto& [address, bucket] : cases) EXPECT_EQ(source_bucket(address), bucket) << address;
}

// CPU seconds that a thread has used, from its stat file, opened while
// descriptors are still to be had.
double thread_cpu_seconds(int stat_fd) {
    char buffer[1024];
    const ssize_t n = pread(stat_fd, buffer, sizeof buffer - 1, 0);
    const std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TEST_F(RelayServer, OutOfDescriptorsTheAcceptLoopPausesInsteadOfSpinning) {
    start();
    std::promise<long> loop_thread;
    boost::asio::post(io_, [&] { loop_thread.set_value(syscall(SYS_gettid)); });
    const long tid = loop_thread.get_future().get();
    const int stat_fd = open(("/proc/self/task/" + std::to_string(tid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(stat_fd, 0);

    // Fill this process's descriptor table, then let one client in: the
    // relay cannot accept it.
    Socket client;
    double cpu = 0, wall = 0;
    {
        const DescriptorsUsedUp full(1);
        ASSERT_TRUE(full.filled());
        client = Socket::connect_tcp("127.0.0.1", tcp_port_, 5);

        const double cpu_before = thread_cpu_seconds(stat_fd);
        const auto wall_before = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(1s);
        cpu = thread_cpu_seconds(stat_fd) - cpu_before;
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    }
    close(stat_fd);
    EXPECT_TRUE(logged("accepting failed"));
    EXPECT_LT(cpu, wall / 4) << "the event loop spun on the failing accept";

    // Once descriptors are free again the waiting client is served.
    client.set_recv_timeout(5);
    send_json(client, MSG_RELAY, {{"role", "viewer"}, {"id", "123456789"}, {"key", "relay key"}});
    EXPECT_EQ(recv_json(client).second.value("error", ""), "device 123456789 is not online");
}

TEST_F(RelayServer, TlsHandshakesBeyondTheBudgetAreRefusedBeforeAnyWork) {
    orvane::test::TempDir dir;
    const auto [cert, key] = ensure_cert(dir.path() / "relay.pem", dir.path() / "relay.key");
    RelayConfig config;
    config.handshakes_per_second = 0.01;  // one at first, the next in 100 s
    start(config, web_tls_context(cert, key));
    EXPECT_FALSE(closed_at_once(web_port_)) << "the first handshake is awaited";
    EXPECT_TRUE(closed_at_once(web_port_)) << "the second is over the budget";
    EXPECT_TRUE(logged("too many TLS handshakes"));
}

}  // namespace
}  // namespace orvane::relay
