// A relay behind a trusted proxy: a connection from the proxy counts, and
// reaches the agent, as the client address the proxy appended to
// X-Forwarded-For; the proxy's own health checks need none.
#include "orvane/relay/request.h"
#include "orvane/relay_proof.h"
#include "orvane/tlsutil.h"
#include "relay_fixture.h"
#include "test_support.h"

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
        config.new_ids_per_source = 1;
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
        auto ws = upgraded("/agent?id=" + id + "&key=relay+key", client);
        EXPECT_EQ(ws->recv_json(), json({{"ok", true}}));
        return ws;
    }

    // The relay's answer to a registration through the proxy for `client`
    // that proves the test certificate (the connection closed after it).
    json proved_registration(const std::string& id, const std::string& client) {
        const auto& identity = orvane::test::test_identity();
        const auto ws = upgraded("/agent?id=" + id + "&key=relay+key&proof=1", client);
        const json challenge = ws->recv_json();
        ws->send(to_json(prove_registration(server_context(identity.cert, identity.key), id,
                                            challenge.value("challenge", ""))));
        const json answer = ws->recv_json();
        ws->close();
        EXPECT_TRUE(!answer.value("ok", false) || logged("unregistered " + id)) << "its place is given back";
        return answer;
    }

private:
    std::unique_ptr<WebSocket> upgraded(const std::string& target, const std::string& client) {
        auto [s, head] = request(target, {client}, true);
        EXPECT_NE(head.find("101"), std::string::npos) << head;
        return std::make_unique<WebSocket>(std::make_unique<Socket>(std::move(s)), Bytes{});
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

TEST_F(BehindAProxy, NewIdsAreCountedPerClientNotForTheProxy) {
    EXPECT_EQ(proved_registration("111111111", "203.0.113.7"), json({{"ok", true}}));
    EXPECT_EQ(proved_registration("222222222", "203.0.113.8"), json({{"ok", true}})) << "another client";
    EXPECT_EQ(proved_registration("333333333", "203.0.113.7").value("error", ""),
              "too many new device IDs from this address, try again in an hour");
    EXPECT_EQ(proved_registration("111111111", "203.0.113.9"), json({{"ok", true}})) << "bound already: free";
}

}  // namespace
}  // namespace orvane::relay
