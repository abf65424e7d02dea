// The relay vocabulary that agent, viewer and relay share (relay_wire.h):
// each message's exact wire form, what the relay reads from a client's
// request, and what a client reads from the relay's messages.
#include <gtest/gtest.h>

#include <cstring>

#include "orvane/net.h"
#include "orvane/relay/request.h"
#include "orvane/relay_wire.h"

namespace orvane::relay {
namespace {

Bytes payload_of(const Bytes& frame) { return Bytes(frame.begin() + HEADER_SIZE, frame.end()); }

// Every message as a TCP relay carries it: MSG_RELAY, the length, then the
// JSON text; send_relay sends exactly relay_frame's bytes.
TEST(RelayWire, EachMessageHasItsExactFrame) {
    struct Case {
        const char* name;
        json message;
        const char* text;
    };
    const Case cases[] = {
        {"agent registration", agent_registration("123456789", "k"),
         R"({"id":"123456789","key":"k","proof":true,"role":"agent"})"},
        {"viewer request", viewer_request("123456789", "k"), R"({"id":"123456789","key":"k","role":"viewer"})"},
        {"data request", data_request("t0k", "k"), R"({"key":"k","role":"agent_data","token":"t0k"})"},
        {"pong", pong_answer(), R"({"pong":true})"},
        {"connect", connect_command("t0k", "192.0.2.7"), R"({"cmd":"connect","token":"t0k","viewer":"192.0.2.7"})"},
        {"ping", ping_command(), R"({"cmd":"ping"})"},
        {"challenge", challenge_message("c4a1"), R"({"challenge":"c4a1"})"},
        {"accepted", accepted_reply(), R"({"ok":true})"},
        {"refused", refused_reply("wrong relay key"), R"({"error":"wrong relay key","ok":false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes frame = relay_frame(c.message);
        ASSERT_GE(frame.size(), HEADER_SIZE);
        EXPECT_EQ(frame[0], MSG_RELAY);
        EXPECT_EQ(framed_length(frame.data()), std::strlen(c.text));
        EXPECT_EQ(std::string(frame.begin() + HEADER_SIZE, frame.end()), c.text);

        auto [sender, receiver] = Socket::pair();
        send_relay(sender, c.message);
        EXPECT_EQ(_recv_exact(receiver, frame.size()), frame);
    }
}

// What the relay server makes of each request a client builds.
TEST(RelayWire, TheRelayReadsEachRequest) {
    struct Case {
        const char* name;
        json request;
        RelayRequest expected;
    };
    const Case cases[] = {
        {"agent registration", agent_registration("123456789", "k"), {"agent", "123456789", "k", "", true}},
        {"viewer request", viewer_request("987654321", "k"), {"viewer", "987654321", "k", "", false}},
        {"data request", data_request("t0k", "k"), {"agent_data", "", "k", "t0k", false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes payload = payload_of(relay_frame(c.request));
        const auto parsed = parse_relay_request(payload.data(), payload.size());
        ASSERT_TRUE(std::holds_alternative<RelayRequest>(parsed)) << std::get<std::string>(parsed);
        const auto& r = std::get<RelayRequest>(parsed);
        EXPECT_EQ(r.role, c.expected.role);
        EXPECT_EQ(r.id, c.expected.id);
        EXPECT_EQ(r.key, c.expected.key);
        EXPECT_EQ(r.token, c.expected.token);
        EXPECT_EQ(r.proof, c.expected.proof);
    }
}

// What a client makes of each message the relay builds, read back from
// the relay's frame.
TEST(RelayWire, ClientsReadEachRelayMessage) {
    struct Case {
        const char* name;
        json message;
        RelayCommand command;
        RelayReply reply;
        std::optional<std::string> challenge;
    };
    const Case cases[] = {
        {"connect", connect_command("t0k", "192.0.2.7"), {"connect", "t0k", "192.0.2.7"}, {}, {}},
        {"ping", ping_command(), {"ping", "", ""}, {}, {}},
        {"challenge", challenge_message("c4a1"), {}, {}, "c4a1"},
        {"accepted", accepted_reply(), {}, {true, {}}, {}},
        {"refused", refused_reply("wrong relay key"), {}, {false, "wrong relay key"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes frame = relay_frame(c.message);
        auto [relay_end, client_end] = Socket::pair();
        relay_end.send_all(frame.data(), frame.size());
        const auto [type, message] = recv_json(client_end);
        EXPECT_EQ(type, MSG_RELAY);
        const auto command = parse_relay_command(message);
        ASSERT_TRUE(command);
        EXPECT_EQ(command->cmd, c.command.cmd);
        EXPECT_EQ(command->token, c.command.token);
        EXPECT_EQ(command->viewer, c.command.viewer);
        const RelayReply reply = parse_relay_reply(message);
        EXPECT_EQ(reply.ok, c.reply.ok);
        EXPECT_EQ(reply.error, c.reply.error);
        EXPECT_EQ(relay_challenge(message), c.challenge);
    }
}

}  // namespace
}  // namespace orvane::relay
