// The WebSocket relay client against a scripted relay on a loopback socket:
// the exact request, frames byte by byte, pings, closes, refusals, and the
// bridge, viewer_connect, lookup and try_direct on top of it.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "orvane/relay_client.h"
#include "orvane/relay_lookup.h"
#include "orvane/wsrelay.h"
#include "test_support.h"

namespace orvane {
namespace {

// Reads up to the end of an HTTP head; returns the head.
std::string read_head(Socket& s) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        std::uint8_t c;
        if (s.recv_some(&c, 1) == 0) break;
        head += static_cast<char>(c);
    }
    return head;
}

using test::bytes;

// A frame as a relay sends it: unmasked unless a key is given.
Bytes relay_frame(std::uint8_t opcode, const Bytes& payload, bool fin = true, const Bytes& key = {}) {
    Bytes f{static_cast<std::uint8_t>((fin ? 0x80 : 0) | opcode)};
    const std::uint8_t mask_bit = key.empty() ? 0 : 0x80;
    if (payload.size() < 126) {
        f.push_back(static_cast<std::uint8_t>(mask_bit | payload.size()));
    } else {
        f.push_back(mask_bit | 126);
        f.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
        f.push_back(static_cast<std::uint8_t>(payload.size()));
    }
    f.insert(f.end(), key.begin(), key.end());
    for (std::size_t i = 0; i < payload.size(); ++i) f.push_back(payload[i] ^ (key.empty() ? 0 : key[i % 4]));
    return f;
}

struct ClientFrame {
    std::uint8_t first = 0;
    Bytes payload;
};

// Reads one frame the client sent; it must be masked.
ClientFrame read_client_frame(Socket& s) {
    const Bytes head = _recv_exact(s, 2);
    EXPECT_TRUE(head[1] & 0x80) << "client frames are masked";
    std::uint64_t n = head[1] & 0x7F;
    if (n == 126) {
        const Bytes e = _recv_exact(s, 2);
        n = (e[0] << 8) | e[1];
    } else if (n == 127) {
        const Bytes e = _recv_exact(s, 8);
        n = 0;
        for (auto b : e) n = (n << 8) | b;
    }
    const Bytes key = _recv_exact(s, 4);
    Bytes payload = _recv_exact(s, static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= key[i % 4];
    return {head[0], payload};
}

// A relay that accepts one connection and runs `script` on it.
class ScriptedRelay {
public:
    explicit ScriptedRelay(std::function<void(Socket&)> script)
        : listener_(Listener::bind("127.0.0.1", 0)), thread_([this, script] {
              Socket s = listener_.accept();
              s.set_recv_timeout(5);
              try {
                  script(s);
              } catch (const std::exception& e) {
                  failure_ = e.what();
              }
          }) {}
    ~ScriptedRelay() {
        listener_.close();
        thread_.join();
        EXPECT_EQ(failure_, "") << "the relay's script failed";
    }
    std::string url(const std::string& path = "/agent") const {
        return "ws://127.0.0.1:" + std::to_string(listener_.port()) + path;
    }

private:
    Listener listener_;
    std::string failure_;
    std::thread thread_;
};

void accept_upgrade(Socket& s, const Bytes& behind = {}) {
    read_head(s);
    Bytes reply = bytes("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n");
    reply.insert(reply.end(), behind.begin(), behind.end());
    s.send_all(reply.data(), reply.size());
}

TEST(WsFrames, LengthFormsAndMasking) {
    const struct {
        std::size_t size;
        std::uint8_t second;
        std::size_t extended;
    } cases[] = {{0, 0x80, 0}, {125, 0xFD, 0}, {126, 0xFE, 2}, {65535, 0xFE, 2}, {65536, 0xFF, 8}};
    const std::uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Bytes data(c.size);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
        const Bytes f = ws_client_frame(OP_BIN, data.data(), data.size(), mask);
        ASSERT_EQ(f.size(), 2 + c.extended + 4 + c.size);
        EXPECT_EQ(f[0], 0x82);
        EXPECT_EQ(f[1], c.second);
        std::uint64_t length = c.size < 126 ? f[1] & 0x7F : 0;
        for (std::size_t i = 0; i < c.extended; ++i) length = (length << 8) | f[2 + i];
        EXPECT_EQ(length, c.size);
        EXPECT_TRUE(std::equal(mask, mask + 4, f.begin() + 2 + c.extended));
        bool unmasked = true;
        for (std::size_t i = 0; i < c.size; ++i) unmasked &= (f[6 + c.extended + i] ^ mask[i % 4]) == data[i];
        EXPECT_TRUE(unmasked);
    }
}

TEST(WsUrls, HostPortAndTarget) {
    const struct {
        std::string url;
        bool secure;
        std::string host;
        int port;
        bool explicit_port;
        std::string target;
    } cases[] = {
        {"wss://Relay.Example.com", true, "relay.example.com", 443, false, "/"},
        {"wss://relay.example.com:443/agent?id=1", true, "relay.example.com", 443, true, "/agent?id=1"},
        {"ws://10.0.0.1:8080/viewer", false, "10.0.0.1", 8080, true, "/viewer"},
        {"ws://relay?x=1", false, "relay", 80, false, "/?x=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const WsUrl u = parse_ws_url(c.url);
        EXPECT_EQ(u.secure, c.secure);
        EXPECT_EQ(u.host, c.host);
        EXPECT_EQ(u.port, c.port);
        EXPECT_EQ(u.explicit_port, c.explicit_port);
        EXPECT_EQ(u.target, c.target);
    }
    for (const char* bad : {"https://relay", "relay.example.com", "ftp://x"}) {
        try {
            parse_ws_url(bad);
            ADD_FAILURE() << bad;
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "relay URL must start with wss://");
        }
    }
}

TEST(WebSocketClient, HandshakeSendsTheExactRequestAndKeepsWhatFollowsTheHead) {
    std::string request;
    ScriptedRelay relay([&](Socket& s) {
        request = read_head(s);
        // The first message arrives in the same write as the response head.
        Bytes reply = bytes("HTTP/1.1 101 Switching Protocols\r\n\r\n");
        const Bytes frame = relay_frame(OP_TEXT, bytes("{\"ok\": true}"));
        reply.insert(reply.end(), frame.begin(), frame.end());
        s.send_all(reply.data(), reply.size());
        read_client_frame(s);  // the close
    });
    WebSocket ws(relay.url("/agent?id=123456789&key=k"));
    EXPECT_EQ(ws.recv_json(), json({{"ok", true}}));
    ws.close();

    const auto port = relay.url("").substr(std::string("ws://127.0.0.1:").size());
    const std::string expected_start = "GET /agent?id=123456789&key=k HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                       "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
    ASSERT_EQ(request.substr(0, expected_start.size()), expected_start);
    const std::string rest = request.substr(expected_start.size());
    EXPECT_EQ(rest.find("\r\n"), 24u) << "a key of 16 random bytes in Base64";
    EXPECT_EQ(rest.substr(24), "\r\nSec-WebSocket-Version: 13\r\nUser-Agent: OrvaneRemote/1.0\r\n\r\n");
}

TEST(WebSocketClient, RefusalsAndBrokenHandshakes) {
    const struct {
        std::string reply;
        bool close_after;
        std::string error;
    } cases[] = {
        {"HTTP/1.1 403 Forbidden\r\nContent-Length: 12\r\n\r\n  wrong key \n", true, "wrong key"},
        {"HTTP/1.1 404 Not Found\r\n\r\n", true, "HTTP/1.1 404 Not Found"},
        {"HTTP/1.1 101", true, "relay closed during handshake"},
        {"HTTP/1.1 200 OK\r\n" + std::string(70000, 'x'), false, "bad relay response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ScriptedRelay relay([&](Socket& s) {
            read_head(s);
            s.send_all(reinterpret_cast<const std::uint8_t*>(c.reply.data()), c.reply.size());
            if (!c.close_after) {
                try {
                    read_head(s);  // until the client gives up (it may reset the connection)
                } catch (const SocketError&) {
                }
            }
        });
        try {
            WebSocket ws(relay.url());
            ADD_FAILURE() << "the upgrade succeeded";
        } catch (const ConnectionError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

TEST(WebSocketClient, PingBetweenFragmentsIsAnsweredAndTheMessageStaysWhole) {
    ScriptedRelay relay([&](Socket& s) {
        accept_upgrade(s);
        for (const Bytes& f : {relay_frame(OP_TEXT, bytes("hel"), false), relay_frame(OP_PING, bytes("p1")),
                               relay_frame(OP_CONT, bytes("lo"), true, {1, 2, 3, 4})})
            s.send_all(f.data(), f.size());
        const ClientFrame pong = read_client_frame(s);
        EXPECT_EQ(pong.first, 0x80 | OP_PONG);
        EXPECT_EQ(pong.payload, bytes("p1"));
        // Close with a reason: the echo carries the status alone.
        const Bytes close = relay_frame(OP_CLOSE, Bytes{0x03, 0xE8, 'b', 'y', 'e'});
        s.send_all(close.data(), close.size());
        const ClientFrame echo = read_client_frame(s);
        EXPECT_EQ(echo.first, 0x80 | OP_CLOSE);
        EXPECT_EQ(echo.payload, (Bytes{0x03, 0xE8}));
    });
    WebSocket ws(relay.url());
    const WsMessage m = ws.recv();
    EXPECT_EQ(m.opcode, OP_TEXT);
    EXPECT_EQ(m.payload, bytes("hello"));
    try {
        ws.recv();
        ADD_FAILURE() << "no WSClosed";
    } catch (const WSClosed& e) {
        EXPECT_STREQ(e.what(), "bye");
    }
}

TEST(WebSocketClient, EndingsWithoutReason) {
    ScriptedRelay relay([&](Socket& s) {
        accept_upgrade(s);
        const Bytes close = relay_frame(OP_CLOSE, {});
        s.send_all(close.data(), close.size());
        EXPECT_TRUE(read_client_frame(s).payload.empty()) << "an empty close is echoed empty";
    });
    WebSocket ws(relay.url());
    try {
        ws.recv();
        ADD_FAILURE();
    } catch (const WSClosed& e) {
        EXPECT_STREQ(e.what(), "relay closed the connection");
    }

    ScriptedRelay silent([&](Socket& s) { accept_upgrade(s, relay_frame(OP_BIN, bytes("abc"))); });
    WebSocket cut(silent.url());
    EXPECT_EQ(cut.recv().payload, bytes("abc"));
    try {
        cut.recv();
        ADD_FAILURE();
    } catch (const WSClosed& e) {
        EXPECT_STREQ(e.what(), "relay connection closed");
    }
}

TEST(WebSocketClient, AHugeFrameEndsOnlyThisConnection) {
    ScriptedRelay relay([&](Socket& s) {
        // A header announcing 2^40 bytes: refused before any is read.
        accept_upgrade(s, Bytes{0x82, 127, 0, 0, 1, 0, 0, 0, 0, 0});
    });
    WebSocket ws(relay.url());
    try {
        ws.recv();
        ADD_FAILURE();
    } catch (const ConnectionError& e) {
        EXPECT_STREQ(e.what(), "relay message too large");
    }
}

TEST(WebSocketClient, RecvJsonSkipsBinaryAndPong) {
    ScriptedRelay relay([&](Socket& s) {
        Bytes behind;
        for (const Bytes& f : {relay_frame(OP_BIN, bytes("{\"no\": 1}")), relay_frame(OP_TEXT, bytes("pong")),
                               relay_frame(OP_TEXT, bytes("{\"cmd\": \"connect\", \"token\": \"t\"}"))})
            behind.insert(behind.end(), f.begin(), f.end());
        accept_upgrade(s, behind);
    });
    WebSocket ws(relay.url());
    EXPECT_EQ(ws.recv_json(), json({{"cmd", "connect"}, {"token", "t"}}));
}

TEST(WebSocketBridge, CarriesBytesBothWaysAndClosingItClosesTheWebSocket) {
    ScriptedRelay relay([&](Socket& s) {
        accept_upgrade(s);
        const ClientFrame up = read_client_frame(s);
        EXPECT_EQ(up.first, 0x80 | OP_BIN);
        EXPECT_EQ(up.payload, bytes("from the viewer"));
        for (const Bytes& f : {relay_frame(OP_TEXT, bytes("dropped")), relay_frame(OP_BIN, bytes("from the agent"))})
            s.send_all(f.data(), f.size());
        const ClientFrame close = read_client_frame(s);
        EXPECT_EQ(close.first, 0x80 | OP_CLOSE);
        EXPECT_EQ(close.payload, (Bytes{0x03, 0xE8}));
    });
    Socket local = bridge(std::make_shared<WebSocket>(relay.url()));
    local.set_recv_timeout(5);
    const std::string up = "from the viewer";
    local.send_all(reinterpret_cast<const std::uint8_t*>(up.data()), up.size());
    EXPECT_EQ(_recv_exact(local, 14), bytes("from the agent"));
    local.close();
}

TEST(WebSocketBridge, TheRelayEndingTheWebSocketEndsTheStream) {
    ScriptedRelay relay([&](Socket& s) { accept_upgrade(s, relay_frame(OP_BIN, bytes("last"))); });
    Socket local = bridge(std::make_shared<WebSocket>(relay.url()));
    local.set_recv_timeout(5);
    EXPECT_EQ(_recv_exact(local, 4), bytes("last"));
    std::uint8_t b;
    EXPECT_EQ(local.recv_some(&b, 1), 0u);
}

// The bridge owns its two pumps: once the local socket it gave out is
// destroyed, neither is left running, whichever side ended first.
TEST(WebSocketBridge, DestroyingTheLocalSocketJoinsBothPumps) {
    struct Case {
        const char* name;
        bool relay_ends_first;
    };
    for (const Case c : {Case{"the caller ends first", false}, Case{"the relay ends first", true}}) {
        SCOPED_TRACE(c.name);
        ScriptedRelay relay([&](Socket& s) {
            if (c.relay_ends_first) return accept_upgrade(s, relay_frame(OP_BIN, bytes("last")));
            accept_upgrade(s);
            const ClientFrame close = read_client_frame(s);
            EXPECT_EQ(close.first, 0x80 | OP_CLOSE);
            EXPECT_EQ(close.payload, (Bytes{0x03, 0xE8}));
        });
        {
            Socket local = bridge(std::make_shared<WebSocket>(relay.url()));
            local.set_recv_timeout(5);
            if (c.relay_ends_first) {
                EXPECT_EQ(_recv_exact(local, 4), bytes("last"));
                std::uint8_t b;
                EXPECT_EQ(local.recv_some(&b, 1), 0u);
            } else {
                EXPECT_EQ(bridge_threads_running(), 2);
            }
            Socket moved = std::move(local);  // the pumps go with the socket
        }
        EXPECT_EQ(bridge_threads_running(), 0);
    }
}

TEST(RelayUrls, FormEncodingInOrder) {
    EXPECT_EQ(url_for("wss://relay.example.com//", "agent",
                      {{"id", "123456789"}, {"key", "a b/c"}, {"lan", "192.168.1.5:5905,10.0.0.2:5905"}}),
              "wss://relay.example.com/agent?id=123456789&key=a+b%2Fc&lan=192.168.1.5%3A5905%2C10.0.0.2%3A5905");
    EXPECT_EQ(url_for("ws://r", "lookup", {{"id", "1"}, {"key", "-._~"}}), "ws://r/lookup?id=1&key=-._~");
}

TEST(RelayUrls, TcpRelayAddressSplitsAtTheFirstColon) {
    EXPECT_EQ(split_relay_address("relay.example.com"), std::make_pair(std::string("relay.example.com"), std::uint16_t{7000}));
    EXPECT_EQ(split_relay_address("relay:"), std::make_pair(std::string("relay"), std::uint16_t{7000}));
    EXPECT_EQ(split_relay_address("relay:7100"), std::make_pair(std::string("relay"), std::uint16_t{7100}));
    EXPECT_THROW(split_relay_address("relay:seven"), ValueError);
    EXPECT_THROW(split_relay_address("relay:1:2"), ValueError);
    EXPECT_TRUE(is_websocket_relay("wss://r") && is_websocket_relay("ws://r") && !is_websocket_relay("r:7000"));
}

TEST(ViewerConnect, RepliesOfTheRelay) {
    // A relay that says nothing is waited for only briefly; the rows that
    // get an answer allow for a slow machine.
    const struct {
        std::string reply;  // empty: none at all
        std::string error;  // empty: joined
        double timeout;
    } cases[] = {
        {"{\"ok\": true}", "", 10},
        {"{\"ok\": false, \"error\": \"device offline\"}", "device offline", 10},
        {"{\"ok\": false}", "relay refused", 10},
        {"", "the device did not answer", 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        std::string target;
        ScriptedRelay relay([&](Socket& s) {
            target = read_head(s);
            const std::string head = "HTTP/1.1 101 Switching Protocols\r\n\r\n";
            s.send_all(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
            if (!c.reply.empty()) {
                const Bytes f = relay_frame(OP_TEXT, bytes(c.reply));
                s.send_all(f.data(), f.size());
            }
            if (c.error.empty()) {
                const Bytes f = relay_frame(OP_BIN, bytes("joined"));
                s.send_all(f.data(), f.size());
            }
            read_client_frame(s);  // the close
        });
        const std::string base = relay.url("/");
        try {
            Socket joined = viewer_connect(base, "the key", "123456789", c.timeout);
            EXPECT_EQ(c.error, "");
            joined.set_recv_timeout(5);
            EXPECT_EQ(_recv_exact(joined, 6), bytes("joined"));
        } catch (const ConnectionError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        EXPECT_EQ(target.rfind("GET /viewer?id=123456789&key=the+key HTTP/1.1\r\n", 0), 0u) << target;
    }
}

TEST(Lookup, AsksOverHttpForAWsBase) {
    std::string request;
    ScriptedRelay relay([&](Socket& s) {
        request = read_head(s);
        const std::string body = "{\"online\": true, \"lan\": [\"192.168.1.5:5905\"]}";
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        s.send_all(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size());
    });
    const json answer = lookup(relay.url("/"), "k", "123456789");
    EXPECT_EQ(answer["online"], true);
    EXPECT_EQ(answer["lan"], json({"192.168.1.5:5905"}));
    EXPECT_EQ(request.rfind("GET /lookup?id=123456789&key=k HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("User-Agent: OrvaneRemote/1.0\r\n"), std::string::npos);
}

TEST(TryDirect, FirstToAcceptWinsOthersAreClosed) {
    Listener a = Listener::bind("127.0.0.1", 0);
    const std::string there = "127.0.0.1:" + std::to_string(a.port());
    // A port that refuses, and that no other program takes meanwhile.
    const test::ReservedPort refusing;
    const std::string refused = "127.0.0.1:" + std::to_string(refusing.number());
    auto hit = try_direct({"", there, refused, there, "no-port", ""});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->address, there);
    Socket first = a.accept();
    EXPECT_FALSE(try_direct({refused, ""}));
    EXPECT_FALSE(try_direct({}));

    // Two that accept: one wins, the other's connection is closed at once.
    Listener b = Listener::bind("127.0.0.1", 0);
    const std::string other = "127.0.0.1:" + std::to_string(b.port());
    auto winner = try_direct({there, other});
    ASSERT_TRUE(winner);
    Socket loser = winner->address == there ? b.accept() : a.accept();
    loser.set_recv_timeout(5);
    std::uint8_t byte;
    EXPECT_EQ(loser.recv_some(&byte, 1), 0u) << "the other connection was closed";
}

}  // namespace
}  // namespace orvane
