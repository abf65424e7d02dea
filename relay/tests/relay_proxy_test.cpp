// A relay behind a trusted proxy: a connection from the proxy counts, and
// reaches the agent, as the client address the proxy appended to
// X-Forwarded-For; the proxy's own health checks need none.
#include "orvane/relay/request.h"
#include "relay_fixture.h"

namespace orvane::relay {
namespace {

TEST(ForwardedAddress, TheLastEntryIsTheClientWhenItIsAnAddress) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"203.0.113.7", "203.0.113.7"},
        {"10.0.0.1, 203.0.113.7", "203.0.113.7"},
        {"forged,  2001:DB8::1 ", "2001:db8::1"},
        {"203.0.113.7, ", std::nullopt},
        {"", std::nullopt},
        {"unknown", std::nullopt},
        {"203.0.113.7:5000", std::nullopt},
        {"203.0.113.256", std::nullopt},
        {std::string(100, '1'), std::nullopt},
    };
    for (const auto& [header, address] : cases) EXPECT_EQ(forwarded_address(header), address) << header;
}

class BehindAProxy : public RelayServer {
protected:
    void SetUp() override {
        RelayConfig config;
        config.trusted_proxies = {"127.0.0.1"};
        config.max_per_source = 1;
        start(config);
    }

    // A raw HTTP request from "the proxy" with the given X-Forwarded-For
    // lines; returns the connection after the response head, and the head.
    std::pair<Socket, std::string> request(const std::string& target, const std::vector<std::string>& forwarded,
                                           bool upgrade) {
        Socket s = Socket::connect_tcp("127.0.0.1", web_port_, 5);
        s.set_recv_timeout(5);
        std::string head = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (upgrade)
            head += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
        for (const auto& f : forwarded) head += "X-Forwarded-For: " + f + "\r\n";
        send_text(s, head + "\r\n");
        std::string answer;
        std::uint8_t byte = 0;
        try {
            while (answer.find("\r\n\r\n") == std::string::npos && s.recv_some(&byte, 1) == 1) answer += char(byte);
        } catch (const std::exception&) {
        }
        return {std::move(s), answer};
    }

    // An agent registered through the proxy for `client`.
    std::unique_ptr<WebSocket> agent(const std::string& id, const std::string& client) {
        auto [s, head] = request("/agent?id=" + id + "&key=relay+key", {client}, true);
        EXPECT_NE(head.find("101"), std::string::npos) << head;
        auto ws = std::make_unique<WebSocket>(std::make_unique<Socket>(std::move(s)), Bytes{});
        EXPECT_EQ(ws->recv_json(), json({{"ok", true}}));
        return ws;
    }
};

TEST_F(BehindAProxy, ClientsCountAndReachAgentsAsThemselves) {
    // The proxy's health check names no client.
    EXPECT_NE(request("/healthz", {}, false).second.find("200 OK"), std::string::npos);
    EXPECT_NE(request("/lookup?id=111111111&key=relay+key", {}, false).second.find("400"), std::string::npos);

    // One place per client address, not one for the proxy: a second
    // registration from the same client is refused, another client's is not.
    auto first = agent("111111111", "203.0.113.7");
    EXPECT_TRUE(request("/agent?id=222222222&key=relay+key", {"203.0.113.7"}, true).second.empty());
    EXPECT_TRUE(logged("refused 203.0.113.7: too many connections from this address"));
    auto second = agent("222222222", "forged, 203.0.113.8");

    // A viewer behind the proxy: the agent is told the viewer's own address,
    // the proxy's line (the last) winning over one the client sent.
    auto [viewer, head] = request("/viewer?id=111111111&key=relay+key", {"198.51.100.1", "198.51.100.9"}, true);
    EXPECT_NE(head.find("101"), std::string::npos) << head;
    const json connect = first->recv_json();
    EXPECT_EQ(connect.value("viewer", ""), "198.51.100.9") << connect;
}

}  // namespace
}  // namespace orvane::relay
