// The agent's side of the handshake, over real TLS on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "agent_test_support.h"
#include "orvane/agent/connection.h"
#include "orvane/agent/files.h"
#include "orvane/agent/lockout.h"
#include "orvane/agent/prompt.h"
#include "orvane/agent/tickets.h"
#include "orvane/protocol.h"

namespace orvane::agent {
namespace {

using orvane::test::read_file;
using orvane::test::write_file;
using test::answer;
using test::connect_viewer;
using test::login_with_password;
using test::read_nonce;

class AuthTest : public test::AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        fake.sessions->set_time_scale(100);
        set_prompt_time_scale(100);
    }
    void TearDown() override {
        set_prompt_time_scale(1);
        AgentTest::TearDown();
    }

    static std::string error_of(const json& reply) { return reply.value("error", std::string("(admitted)")); }

    // A new connection that answers with a ticket: the agent's reply. The
    // connection closes on return unless `session` takes it.
    static json present_ticket(std::uint16_t port, const std::string& ticket,
                               std::unique_ptr<TlsConnection>* session = nullptr) {
        auto conn = connect_viewer(port);
        read_nonce(*conn);
        const json reply = answer(*conn, make_ticket_answer(ticket));
        if (session) *session = std::move(conn);
        return reply;
    }

    // The first message of a new connection: the nonce, or the rejection text.
    std::string first_reply(std::uint16_t port) {
        auto conn = connect_viewer(port);
        try {
            read_nonce(*conn);
            return "nonce";
        } catch (const ConnectionError& e) {
            return e.what();
        }
    }

    // Four wrong passwords: one failure short of a lock-out.
    static void fail_four_times(std::uint16_t port) {
        for (int i = 0; i < 4; ++i) EXPECT_EQ(error_of(login_with_password(port, "nope")), "wrong password") << i;
    }

    // After fail_four_times and what the test did since: the address is not
    // locked out yet, and the next wrong password is the fifth failure.
    void expect_exactly_one_failure_left(std::uint16_t port) {
        EXPECT_EQ(first_reply(port), "nonce") << "counted as a failure";
        login_with_password(port, "nope");
        EXPECT_EQ(first_reply(port).rfind("locked out, retry in ", 0), 0u) << "the four failures before were forgotten";
    }
};

TEST_F(AuthTest, PasswordAdmitsAndWrongOnesAreRejected) {
    write_file(dir / "agent_password.txt", "  correct horse \n");
    test::RunningListener agent;
    std::unique_ptr<TlsConnection> session;
    const json ok = login_with_password(agent.port(), "correct horse", &session);
    EXPECT_EQ(ok["ok"], true);
    EXPECT_EQ(ok["w"], 1920);
    // This build has libx264 and zstd; the fake screen can show any rectangle.
    EXPECT_EQ(ok["features"], json({"clip", "files", "h264", "lossless", "video-rects", "monitors"}));
    EXPECT_TRUE(std::regex_match(ok["ticket"].get<std::string>(), std::regex("[0-9a-f]{48}")));

    EXPECT_EQ(error_of(login_with_password(agent.port(), "  correct horse ")), "wrong password");
    EXPECT_TRUE(log_has("rejected 127.0.0.1 (wrong password)"));
    EXPECT_TRUE(log_has("connected 127.0.0.1\n"));
}

TEST_F(AuthTest, DigestWithoutAnyPasswordIsRefusedAndCounts) {
    test::RunningListener agent;  // no file, no fallback
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(error_of(login_with_password(agent.port(), "anything")),
                  "unattended access is off; leave password empty to request access");
    EXPECT_EQ(first_reply(agent.port()).rfind("locked out, retry in ", 0), 0u);
}

TEST_F(AuthTest, FiveFailuresLockTheAddressBeforeAnyNonce) {
    test::RunningListener agent("fallback1");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(error_of(login_with_password(agent.port(), "nope")), "wrong password");

    const std::string locked = first_reply(agent.port());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(locked, m, std::regex("locked out, retry in (\\d+)s"))) << locked;
    EXPECT_LE(std::stoi(m[1]), 299);
    EXPECT_GE(std::stoi(m[1]), 290);
    EXPECT_TRUE(log_has("rejected 127.0.0.1 (locked out, "));
}

// Guesses on connections opened before the lock-out began are refused too.
TEST_F(AuthTest, ALockOutAlsoStopsConnectionsAlreadyWaitingWithTheirAnswer) {
    test::RunningListener agent("fallback1");
    auto early = connect_viewer(agent.port());
    const Bytes nonce = read_nonce(*early);
    for (int i = 0; i < 5; ++i) login_with_password(agent.port(), "nope");
    const std::string error = error_of(answer(*early, make_digest_answer("fallback1", nonce)));
    EXPECT_EQ(error.rfind("locked out, retry in ", 0), 0u) << error;
}

TEST_F(AuthTest, AnAdmissionResetsTheFailureCount) {
    test::RunningListener agent("fallback1");
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 4; ++i) login_with_password(agent.port(), "nope");
        EXPECT_EQ(login_with_password(agent.port(), "fallback1")["ok"], true);
    }
    EXPECT_EQ(first_reply(agent.port()), "nonce");
}

TEST_F(AuthTest, AFailedHandshakeIsLoggedWithTheLibrarysReason) {
    test::RunningListener agent;
    Socket plain = Socket::connect_tcp("127.0.0.1", agent.port(), 5);
    const std::string not_tls = "GET / HTTP/1.0\r\n\r\n";
    plain.send_all(reinterpret_cast<const std::uint8_t*>(not_tls.data()), not_tls.size());
    ASSERT_TRUE(log_has("TLS handshake failed 127.0.0.1: "));
    const std::string text = read_file(dir / "agent.log");
    EXPECT_EQ(text.find("TLS handshake failed", text.find("TLS handshake failed") + 1), std::string::npos) << text;
}

TEST_F(AuthTest, LockoutCountsDown) {
    double now = 1000;
    Lockouts fails([&] { return now; });
    for (int i = 0; i < 5; ++i) fails.record_fail("10.0.0.9");
    EXPECT_EQ(fails.check_ban("10.0.0.9"), 300);
    now += 0.5;
    EXPECT_EQ(fails.check_ban("10.0.0.9"), 299);
    now += 299.2;  // 0.3 s left: less than one whole second is not locked
    EXPECT_EQ(fails.check_ban("10.0.0.9"), 0);
    now += 1;
    for (int i = 0; i < 4; ++i) fails.record_fail("10.0.0.9");
    EXPECT_EQ(fails.check_ban("10.0.0.9"), 0);
    fails.record_fail("10.0.0.9");
    EXPECT_EQ(fails.check_ban("10.0.0.9"), 300);
    EXPECT_EQ(fails.check_ban("relay"), 0);
}

TEST_F(AuthTest, ManySourcesFailingSlowEveryoneDownAndLockNoOneElseOut) {
    double now = 1000;
    Lockouts fails([&] { return now; });
    for (std::size_t i = 0; i < GLOBAL_FAILS_PER_MINUTE; ++i) fails.record_fail("10.0.0." + std::to_string(i));
    EXPECT_EQ(fails.slowdown(), 0) << "within the budget";
    fails.record_fail("10.0.1.1");
    EXPECT_EQ(fails.slowdown(), SLOWDOWN_SECONDS);
    EXPECT_EQ(fails.check_ban("10.0.0.1"), 0);
    EXPECT_EQ(fails.check_ban("192.0.2.1"), 0);
    now += 30;
    fails.record_fail("10.0.1.2");
    now += 31;  // the burst is a minute old; one failure of the last minute is left
    EXPECT_EQ(fails.slowdown(), 0);
}

TEST_F(AuthTest, TicketsAdmitOnceSurviveARestartAndAreStoredHashed) {
    test::RunningListener agent("fallback1");
    const std::string first = login_with_password(agent.port(), "fallback1")["ticket"];

    const std::string stored = read_file(dir / "sessions.json");
    EXPECT_EQ(stored.find(first), std::string::npos);
    EXPECT_NE(stored.find(TicketStore::hash(first)), std::string::npos);

    agent.agent().tickets().reload(dir / "sessions.json");  // as a restarted agent would
    const json again = present_ticket(agent.port(), first);
    ASSERT_EQ(again["ok"], true) << again.dump();
    EXPECT_NE(again["ticket"], first);

    EXPECT_EQ(error_of(present_ticket(agent.port(), first)), "session expired");
}

// A viewer may come back before the agent has noticed that its old
// connection dropped; the old session's final refresh must not revive the
// ticket that the reconnect used up.
TEST_F(AuthTest, ATicketUsedBeforeItsSessionEndsStaysUsedUp) {
    test::RunningListener agent("fallback1");
    std::unique_ptr<TlsConnection> old_session;
    const std::string first = login_with_password(agent.port(), "fallback1", &old_session)["ticket"];

    std::unique_ptr<TlsConnection> new_session;
    ASSERT_EQ(present_ticket(agent.port(), first, &new_session)["ok"], true);
    old_session.reset();
    ASSERT_TRUE(log_has("disconnected 127.0.0.1"));

    EXPECT_EQ(error_of(present_ticket(agent.port(), first)), "session expired");
}

TEST_F(AuthTest, EndedSessionLeavesItsTicketValidForNinetySeconds) {
    test::RunningListener agent("fallback1");
    std::unique_ptr<TlsConnection> session;
    const std::string ticket = login_with_password(agent.port(), "fallback1", &session)["ticket"];
    const double admitted = wall_clock();
    session.reset();
    ASSERT_TRUE(log_has("disconnected 127.0.0.1"));

    const json store = parse_json(read_file(dir / "sessions.json"));
    const json entry = store.at(TicketStore::hash(ticket));
    EXPECT_NEAR(entry[0].get<double>() - admitted, 90, 5);
    EXPECT_EQ(entry[1], 1);  // the fake's own session
}

TEST_F(AuthTest, TicketStoreKeepsExpiryAndSessionAndDropsExpiredEntries) {
    const auto path = dir / "store.json";
    {
        TicketStore store(path);
        store.set("live", wall_clock() + 80, 3);
        store.set("gone", wall_clock() - 1, 4);
    }
    EXPECT_EQ(read_file(path).find(TicketStore::hash("gone")), std::string::npos);
    EXPECT_EQ(read_file(path).rfind("{\"" + TicketStore::hash("live") + "\": [", 0), 0u);

    // The whole text: members in order of their names, ", " between them,
    // ": " after each name, [expiry, session] as the value.
    const auto whole = dir / "whole.json";
    {
        TicketStore store(whole);
        store.set("a", 2000000000.5, 3);
        store.set("b", 2000000001.25, 0);
    }
    std::pair<std::string, std::string> a{TicketStore::hash("a"), "[2000000000.5, 3]"};
    std::pair<std::string, std::string> b{TicketStore::hash("b"), "[2000000001.25, 0]"};
    if (b.first < a.first) std::swap(a, b);
    EXPECT_EQ(read_file(whole), "{\"" + a.first + "\": " + a.second + ", \"" + b.first + "\": " + b.second + "}");
    TicketStore reread(path);
    const auto [expiry, sid] = reread.take("live");
    EXPECT_GT(expiry, wall_clock() + 70);
    EXPECT_EQ(sid, 3u);
    EXPECT_EQ(reread.take("live").first, 0);
    EXPECT_FALSE(reread.take("never").second);

    // A taken live ticket stays used up; a lapsed one its session renews.
    write_file(path, "{\"" + TicketStore::hash("lapsed") + "\": [1.0, 3]}");
    TicketStore store(path);
    EXPECT_EQ(store.take("lapsed").first, 1.0);
    store.set("used", wall_clock() + 80, 3);
    EXPECT_GT(store.take("used").first, 0);
    store.refresh("used", wall_clock() + 90, 3);
    store.refresh("lapsed", wall_clock() + 90, 3);
    EXPECT_EQ(store.take("used").first, 0);
    EXPECT_GT(store.take("lapsed").first, wall_clock());

    for (const char* junk : {"[1, 2]", "not json", "{\"h\": 5}"}) {
        write_file(path, junk);
        EXPECT_EQ(TicketStore(path).take("h").first, 0) << junk;
    }
}

TEST_F(AuthTest, ExpiredOrForeignTicketsAreSessionExpired) {
    test::RunningListener agent;
    agent.agent().tickets().set("a-ticket-that-ended-long-ago", wall_clock() - 10, 1);
    for (const std::string& t : {std::string("a-ticket-that-ended-long-ago"), std::string("unknown"),
                                 std::string("t\xC3\xA9")}) {
        EXPECT_EQ(error_of(present_ticket(agent.port(), t)), "session expired");
    }
}

TEST_F(AuthTest, TicketForAnInactiveSessionAdmitsIntoTheOwnSession) {
    test::RunningListener agent;
    fake.sessions->set_active({1});
    agent.agent().tickets().set("for-session-7", wall_clock() + 100, 7);
    EXPECT_EQ(present_ticket(agent.port(), "for-session-7")["ok"], true);
    EXPECT_TRUE(log_has("connected 127.0.0.1\n"));
}

TEST_F(AuthTest, TicketForAnotherActiveSessionNeedsTheHelper) {
    test::RunningListener agent;
    fake.sessions->set_active({1, 2});
    agent.agent().tickets().set("for-session-2", wall_clock() + 100, 2);
    EXPECT_EQ(error_of(present_ticket(agent.port(), "for-session-2")), "could not open session 2");
    EXPECT_TRUE(log_has("connected 127.0.0.1 -> session 2"));
}

TEST_F(AuthTest, AccessRequestsArePromptedWithOrWithoutPassword) {
    write_file(dir / "agent_password.txt", "set-but-unused");
    test::RunningListener agent;
    fake.sessions->script_answer(1, platform::ANSWER_YES, 1);
    auto conn = connect_viewer(agent.port());
    read_nonce(*conn);
    EXPECT_EQ(answer(*conn, make_request_answer("ann @ pc1"))["ok"], true);
    EXPECT_TRUE(log_has("access request from ann @ pc1 (127.0.0.1)"));

    // A refusal is not a failed attempt: after four failures it does not
    // lock the address out.
    fail_four_times(agent.port());
    fake.sessions->script_answer(1, platform::ANSWER_NO, 1);
    auto refused = connect_viewer(agent.port());
    read_nonce(*refused);
    EXPECT_EQ(error_of(answer(*refused, make_request_answer("bo @ pc2\n2026-01-01 00:00:00 connected 6.6.6.6"))),
              "access was rejected");
    EXPECT_TRUE(log_has("rejected request from bo @ pc2?2026-01-01"));  // no forged line
    expect_exactly_one_failure_left(agent.port());
}

TEST_F(AuthTest, ARequesterThatLeavesClosesItsPromptAndTheNextOneIsAsked) {
    // Real time: an unanswered box would stay up for its whole 30 s.
    fake.sessions->set_time_scale(1);
    set_prompt_time_scale(1);
    test::RunningListener agent;
    auto leaving = connect_viewer(agent.port());
    read_nonce(*leaving);
    send_msg(*leaving, MSG_AUTH, make_request_answer("gone @ pc"));
    ASSERT_TRUE(orvane::test::eventually([&] { return fake.sessions->shown().size() == 1; }, std::chrono::seconds(5)));
    leaving.reset();
    EXPECT_TRUE(orvane::test::eventually([&] { return fake.sessions->closed() == 1; }, std::chrono::seconds(5)))
        << "the box stays up for nobody";
    EXPECT_TRUE(log_has("prompt closed: the requester has gone"));

    fake.sessions->script_answer(1, platform::ANSWER_YES, 0.2);
    auto next = connect_viewer(agent.port());
    read_nonce(*next);
    EXPECT_EQ(answer(*next, make_request_answer("next @ pc"))["ok"], true) << "the next requester is asked at once";
    EXPECT_EQ(fake.sessions->shown().size(), 2u);
}

TEST_F(AuthTest, AtMostThreeAccessRequestsAMinuteFromOneSource) {
    test::RunningListener agent;
    fake.sessions->script_answer(1, platform::ANSWER_NO, 0);
    for (int i = 0; i < 4; ++i) {
        auto conn = connect_viewer(agent.port());
        read_nonce(*conn);
        EXPECT_EQ(error_of(answer(*conn, make_request_answer("again @ pc"))), "access was rejected") << i;
    }
    EXPECT_EQ(fake.sessions->shown().size(), 3u) << "the fourth is not shown";
    EXPECT_TRUE(log_has("rejected request from again @ pc (127.0.0.1): too many requests"));

    double now = 1000;
    RequestLimits limits([&] { return now; });
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limits.allow("10.0.0.1"));
    EXPECT_FALSE(limits.allow("10.0.0.1"));
    EXPECT_TRUE(limits.allow("10.0.0.2")) << "per source";
    now += 59.9;
    EXPECT_FALSE(limits.allow("10.0.0.1"));
    now += 0.2;
    EXPECT_TRUE(limits.allow("10.0.0.1")) << "a minute after the first";
}

TEST_F(AuthTest, RequesterTextIsCutOrQuestionMark) {
    const std::string hundred(100, 'w');
    EXPECT_EQ(requester_of(Bytes(hundred.begin(), hundred.end())), "?");  // not JSON
    const std::string body = to_json(json{{"from", hundred}});
    EXPECT_EQ(requester_of(Bytes(body.begin(), body.end())), std::string(60, 'w'));
    const std::string accents = to_json(json{{"from", std::string(70 * 2, 'x').replace(0, 2, "\xC3\xA9")}});
    EXPECT_EQ(requester_of(Bytes(accents.begin(), accents.end())).substr(0, 3), "\xC3\xA9x");
    const std::string empty = "{}";
    EXPECT_EQ(requester_of(Bytes(empty.begin(), empty.end())), "?");
    const std::string list = "[1]";
    EXPECT_THROW(requester_of(Bytes(list.begin(), list.end())), ValueError);
    // A "from" nested a million deep would take the agent down when written
    // out as text; it is not JSON we accept.
    const std::string deep = "{\"from\":" + std::string(1000000, '[') + std::string(1000000, ']') + "}";
    EXPECT_EQ(requester_of(Bytes(deep.begin(), deep.end())), "?");
}

// Connections that got their nonce before the lock-out: neither an access
// request nor a valid ticket gets through once it has begun.
TEST_F(AuthTest, LockedOutAddressCannotAskOrUseTickets) {
    test::RunningListener agent("fallback1");
    const std::string ticket = login_with_password(agent.port(), "fallback1")["ticket"];
    auto asks = connect_viewer(agent.port());
    read_nonce(*asks);
    auto presents = connect_viewer(agent.port());
    read_nonce(*presents);
    for (int i = 0; i < 5; ++i) login_with_password(agent.port(), "x");

    fake.sessions->script_answer(1, platform::ANSWER_YES, 0);
    EXPECT_EQ(error_of(answer(*asks, make_request_answer("ann @ pc1"))).rfind("locked out, retry in ", 0), 0u);
    EXPECT_TRUE(fake.sessions->shown().empty()) << "no prompt for a locked-out address";
    EXPECT_EQ(error_of(answer(*presents, make_ticket_answer(ticket))).rfind("locked out, retry in ", 0), 0u);
    EXPECT_EQ(first_reply(agent.port()).rfind("locked out, retry in ", 0), 0u) << "new connections get no nonce";
}

TEST_F(AuthTest, PasswordFileIsReadForEveryConnection) {
    test::RunningListener agent;
    EXPECT_EQ(error_of(login_with_password(agent.port(), "later-pw")),
              "unattended access is off; leave password empty to request access");
    write_file(dir / "agent_password.txt", "later-pw");
    EXPECT_EQ(login_with_password(agent.port(), "later-pw")["ok"], true);
    std::filesystem::remove(dir / "agent_password.txt");
    EXPECT_EQ(error_of(login_with_password(agent.port(), "later-pw")),
              "unattended access is off; leave password empty to request access");
}

TEST_F(AuthTest, AFirstReplyOtherThanAuthEndsWithoutAnswer) {
    test::RunningListener agent("fallback1");
    fail_four_times(agent.port());
    auto conn = connect_viewer(agent.port());
    read_nonce(*conn);
    send_msg(*conn, MSG_INPUT, std::string_view("{}"));
    EXPECT_THROW(recv_msg(*conn), Error);
    expect_exactly_one_failure_left(agent.port());
}

TEST_F(AuthTest, AnAnswerAbove64KiBEndsTheConnectionUnread) {
    test::RunningListener agent("fallback1");
    for (const std::size_t size : {std::size_t{MAX_ANSWER}, std::size_t{MAX_ANSWER} + 1}) {
        auto conn = connect_viewer(agent.port());
        read_nonce(*conn);
        std::string outcome;
        try {
            // A digest of the wrong length; the agent may close the
            // connection before the sending has ended.
            send_msg(*conn, MSG_AUTH, Bytes(size, 'x'));
            outcome = recv_json(*conn).second.value("error", "");
        } catch (const Error&) {
            outcome = "(closed)";
        }
        EXPECT_EQ(outcome, size == MAX_ANSWER ? "wrong password" : "(closed)") << size;
    }
    EXPECT_TRUE(log_has("error 127.0.0.1: message too large"));
}

}  // namespace
}  // namespace orvane::agent
