// What a stranger with the relay key can send: whatever bytes a request
// carries, the relay answers with a clear refusal, writes clean log lines
// and goes on serving everyone else.
#include <boost/asio/post.hpp>

#include <stdexcept>

#include "orvane/relay/request.h"
#include "relay_fixture.h"

namespace orvane::relay {
namespace {

struct HttpReply {
    int status = 0;
    std::string body;
};

// One WebSocket upgrade request for `target`, sent byte for byte as given;
// the relay answers and closes.
HttpReply raw_upgrade(std::uint16_t port, const std::string& target) {
    Socket s = Socket::connect_tcp("127.0.0.1", port, 5);
    s.set_recv_timeout(5);
    const std::string request = "GET " + target +
                                " HTTP/1.1\r\nHost: relay\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    send_text(s, request);
    std::string response;
    std::uint8_t buffer[4096];
    while (const std::size_t n = s.recv_some(buffer, sizeof buffer)) response.append(reinterpret_cast<char*>(buffer), n);
    HttpReply reply;
    if (response.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::stoi(response.substr(9, 3));
    const auto blank = response.find("\r\n\r\n");
    if (blank != std::string::npos) reply.body = response.substr(blank + 4);
    return reply;
}

TEST_F(RelayServer, DeviceIdsAreDigitsOnEveryPathOfBothFronts) {
    start();
    for (const char* target : {"/viewer?key=relay+key&id=%ff", "/agent?key=relay+key&id=%ff&lan=",
                               "/data?key=relay+key&id=%ff&token=0", "/lookup?key=relay+key&id=%ff",
                               "/viewer?key=relay+key&id=12a", "/lookup?key=relay+key&id=1%0a2",
                               "/viewer?key=relay+key&id="}) {
        const HttpReply reply = raw_upgrade(web_port_, target);
        EXPECT_EQ(reply.status, 400) << target;
        EXPECT_EQ(reply.body, BAD_DEVICE_ID) << target;
    }
    const std::string too_long(65, '1');
    for (const json& request : {json{{"role", "viewer"}, {"id", "1\n2"}, {"key", "relay key"}},
                                json{{"role", "viewer"}, {"id", std::string(3000, '7')}, {"key", "relay key"}},
                                json{{"role", "agent"}, {"id", "12a"}, {"key", "relay key"}},
                                json{{"role", "agent"}, {"id", too_long}, {"key", "relay key"}}})
        EXPECT_EQ(reply_to(request).value("error", ""), BAD_DEVICE_ID) << request.dump();

    // Still serving, and nothing from outside broke a log line.
    EXPECT_EQ(lookup(base(), "relay key", "123456789")["online"], false);
    std::lock_guard lock(mutex_);
    for (const auto& line : log_)
        for (const char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << line;
}

TEST_F(RelayServer, OnlyIpv4AndPortEntriesOfALanListArePublished) {
    start();
    WebSocket agent(url_for(base(), "agent",
                            {{"id", "123456789"},
                             {"key", "relay key"},
                             {"lan", "\xff,192.168.1.5:5905,10.0.0.1:99999,10.0.0.2:80x,host:5905,10.0.0.3:0,10.0.0.4:5905"}}));
    EXPECT_EQ(agent.recv_json(), json({{"ok", true}}));
    EXPECT_EQ(lookup(base(), "relay key", "123456789"),
              json({{"online", true}, {"lan", {"192.168.1.5:5905", "10.0.0.4:5905"}}}));
}

TEST_F(RelayServer, AnExceptionInOneHandlerIsLoggedAndTheRelayGoesOn) {
    start();
    boost::asio::post(io_, [] { throw std::runtime_error("a handler failed\nwith a forged line"); });
    EXPECT_TRUE(logged("a handler failed?with a forged line")) << "logged, on one line";
    EXPECT_EQ(reply_to({{"role", "viewer"}, {"id", "123456789"}, {"key", "relay key"}}).value("error", ""),
              "device 123456789 is not online");
}

TEST(LanList, KeepsAtMostEightGoodEntries) {
    std::string many;
    for (int i = 1; i <= 10; ++i) many += "10.0.0." + std::to_string(i) + ":5905,";
    EXPECT_EQ(parse_lan_list(many).size(), 8u);
    EXPECT_TRUE(parse_lan_list("").empty());
    EXPECT_EQ(parse_lan_list(",,172.16.0.1:1,"), std::vector<std::string>{"172.16.0.1:1"});
}

}  // namespace
}  // namespace orvane::relay
