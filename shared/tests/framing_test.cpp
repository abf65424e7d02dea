// Message framing over real loopback sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "orvane/auth_digest.h"
#include "orvane/json_text.h"
#include "test_support.h"

namespace orvane {
namespace {

using test::make_tcp_pair;

void send_raw(Stream& s, const Bytes& bytes) { s.send_all(bytes.data(), bytes.size()); }

Bytes header(std::uint8_t type, std::uint32_t len) {
    return {type, static_cast<std::uint8_t>(len >> 24), static_cast<std::uint8_t>(len >> 16),
            static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
}

std::string hex(const std::uint8_t* p, std::size_t n) {
    std::string out;
    char buf[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", p[i]);
        out += buf;
    }
    return out;
}

TEST(Framing, EmptyPayloadTravelsAsFiveBytes) {
    auto pair = make_tcp_pair();
    send_msg(pair.client, MSG_INPUT, Bytes{});
    send_msg(pair.client, MSG_CLIP, Bytes{});
    EXPECT_EQ(_recv_exact(pair.server, 5), header(MSG_INPUT, 0));
    Message msg = recv_msg(pair.server);
    EXPECT_EQ(msg.type, MSG_CLIP);
    EXPECT_TRUE(msg.payload.empty());
}

TEST(Framing, HeaderIsTypeThenBigEndianLength) {
    auto pair = make_tcp_pair();
    send_msg(pair.client, MSG_RELAY, std::string_view("abc"));
    EXPECT_EQ(_recv_exact(pair.server, 8), (Bytes{10, 0, 0, 0, 3, 'a', 'b', 'c'}));
}

TEST(Framing, LargestLengthIsAcceptedOneMoreIsRefusedBeforeThePayload) {
    auto pair = make_tcp_pair();
    std::thread writer([&] {
        Bytes big(MAX_MSG, 0x5A);
        big.back() = 0x01;
        send_msg(pair.client, MSG_FRAME, big);
        send_raw(pair.client, header(MSG_FRAME, MAX_MSG + 1));
        send_raw(pair.client, Bytes{0xAB, 0xCD});
    });
    Message msg = recv_msg(pair.server);
    EXPECT_EQ(msg.type, MSG_FRAME);
    ASSERT_EQ(msg.payload.size(), MAX_MSG);
    EXPECT_EQ(msg.payload.back(), 0x01);

    try {
        recv_msg(pair.server);
        FAIL() << "oversize length was accepted";
    } catch (const ConnectionError& e) {
        EXPECT_STREQ(e.what(), "message too large");
    }
    writer.join();
    // Not one payload byte was consumed by the refused message.
    EXPECT_EQ(_recv_exact(pair.server, 2), (Bytes{0xAB, 0xCD}));
}

TEST(Framing, PeerClosingMidMessageIsConnectionClosed) {
    struct Case {
        const char* what;
        Bytes sent;
    };
    const Case cases[] = {
        {"nothing", {}},
        {"three header bytes", {MSG_FRAME, 0, 0}},
        {"half the payload", {MSG_FRAME, 0, 0, 0, 4, 'a', 'b'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto pair = make_tcp_pair();
        send_raw(pair.client, c.sent);
        pair.client.close();
        try {
            recv_msg(pair.server);
            FAIL() << "no error";
        } catch (const ConnectionError& e) {
            EXPECT_STREQ(e.what(), "connection closed");
        }
    }
}

TEST(Framing, PayloadInManySmallPiecesIsReassembled) {
    auto pair = make_tcp_pair();
    Bytes payload(300);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    std::thread writer([&] {
        Bytes wire = header(MSG_FILE, static_cast<std::uint32_t>(payload.size()));
        wire.insert(wire.end(), payload.begin(), payload.end());
        for (std::size_t at = 0; at < wire.size(); at += 3) {
            send_raw(pair.client, Bytes(wire.begin() + at, wire.begin() + std::min(at + 3, wire.size())));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    Message msg = recv_msg(pair.server);
    writer.join();
    EXPECT_EQ(msg.type, MSG_FILE);
    EXPECT_EQ(msg.payload, payload);
}

TEST(Framing, RecvExactOfZeroBytesDoesNotReceive) {
    auto pair = make_tcp_pair();
    pair.server.set_recv_timeout(0.05);
    EXPECT_TRUE(_recv_exact(pair.server, 0).empty());
}

TEST(Framing, ReceiveTimeOutPropagates) {
    auto pair = make_tcp_pair();
    pair.server.set_recv_timeout(0.05);
    EXPECT_THROW(recv_msg(pair.server), TimeoutError);
}

TEST(Framing, JsonRoundTripAndMalformedJson) {
    auto pair = make_tcp_pair();
    send_json(pair.client, MSG_INPUT, json{{"t", "move"}, {"x", 0.5}, {"name", "Zoë"}});
    auto [type, obj] = recv_json(pair.server);
    EXPECT_EQ(type, MSG_INPUT);
    EXPECT_EQ(obj["name"], "Zoë");
    EXPECT_EQ(obj["x"], 0.5);

    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (const std::string& bad : {std::string("{"), std::string(), std::string("not json"), std::string("{\"a\":}"), deep}) {
        send_msg(pair.client, MSG_INPUT, std::string_view(bad));
        EXPECT_THROW(recv_json(pair.server), ValueError) << bad.substr(0, 20);
    }
    // Brackets inside strings are text; 100 levels are fine.
    EXPECT_EQ(parse_json("{\"a\": \"" + std::string(1000, '[') + "\\\"\"}")["a"].get<std::string>().size(), 1001u);
    EXPECT_NO_THROW(parse_json(std::string(100, '[') + std::string(100, ']')));
}

TEST(Framing, ToJsonIsUtf8AndSurvivesInvalidBytes) {
    EXPECT_EQ(to_json(json{{"n", "é"}}), "{\"n\":\"\xC3\xA9\"}");
    EXPECT_NO_THROW(to_json(json{{"n", std::string("bad\xFF")}}));
}

TEST(AuthDigest, EqualsStandardHmacSha256) {
    Bytes nonce(32);
    for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(i);
    const std::string rfc_data = "what do ya want for nothing?";
    struct Case {
        std::string password;
        Bytes message;
        const char* expected;
    };
    const Case cases[] = {
        // RFC 4231 test case 2
        {"Jefe", Bytes(rfc_data.begin(), rfc_data.end()),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        // A non-ASCII password is keyed by its UTF-8 bytes.
        {"p\xC3\xA4ssw\xC3\xB6rd\xE2\x82\xAC", nonce,
         "34080d43781baf08d6eb375ef3632ed2a8cfbe7321f31bc240b4e4e4a1175ce4"},
        {"", nonce, "46bd320605c5a6b6163ab70bc6345b92a5f908e79fe58979c23ebb47d1a5e307"},
    };
    for (const auto& c : cases) {
        const auto digest = auth_digest(c.password, c.message);
        EXPECT_EQ(hex(digest.data(), digest.size()), c.expected) << c.password;
    }
}

// The bound form is the same HMAC over the nonce followed by the channel
// value: RFC 4231 test case 2 with its data cut in two.
TEST(AuthDigest, ABoundAnswerCoversTheNonceThenTheChannel) {
    const std::string first = "what do ya want ", second = "for nothing?";
    const auto digest = auth_digest("Jefe", Bytes(first.begin(), first.end()), Bytes(second.begin(), second.end()));
    EXPECT_EQ(hex(digest.data(), digest.size()), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(AuthDigest, ConstantTimeCompare) {
    const Bytes a{1, 2, 3}, b{1, 2, 3}, c{1, 2, 4}, d{1, 2};
    EXPECT_TRUE(equal_constant_time(a.data(), a.size(), b.data(), b.size()));
    EXPECT_FALSE(equal_constant_time(a.data(), a.size(), c.data(), c.size()));
    EXPECT_FALSE(equal_constant_time(a.data(), a.size(), d.data(), d.size()));
}

}  // namespace
}  // namespace orvane
