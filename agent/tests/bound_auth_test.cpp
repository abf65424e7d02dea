// Password answers bound to their TLS connection, against the real agent
// listener: the viewers' client, hand-made older and newer viewers' answers, and
// a go-between that runs TLS with each end and passes the nonce and the
// answer through unchanged.
#include <gtest/gtest.h>

#include <thread>

#include "agent_test_support.h"
#include "orvane/bound_auth.h"
#include "orvane/protocol.h"
#include "orvane/tlsutil.h"

namespace orvane::agent {
namespace {

using test::answer;
using test::login_with_password;
using test::read_nonce;

constexpr const char* PASSWORD = "fallback1";

// A viewer's TLS connection made by hand; `offers` says whether it offers
// bound answers as the viewers' client does.
std::unique_ptr<TlsConnection> viewer_connection(std::uint16_t port, bool offers) {
    const TlsContext ctx = client_context();
    if (offers) offer_bound_auth(ctx);
    auto conn = TlsConnection::connect(ctx, Socket::connect_tcp("127.0.0.1", port, 5), "", 10);
    conn->set_recv_timeout(60);
    return conn;
}

// An older viewer: no ALPN, the plain digest.
json older_viewer_login(std::uint16_t port) {
    auto conn = viewer_connection(port, false);
    const Bytes nonce = read_nonce(*conn);
    return answer(*conn, make_digest_answer(PASSWORD, nonce));
}

// A certificate of the go-between's own, made once.
const orvane::test::TestIdentity& intruder_identity() {
    static const orvane::test::TempDir folder;
    static const orvane::test::TestIdentity id = [] {
        orvane::test::TestIdentity made{folder / "intruder_cert.pem", folder / "intruder_key.pem"};
        ensure_cert(made.cert, made.key, "intruder");
        return made;
    }();
    return id;
}

// Sits where a relay would, for one connection: ends the viewer's TLS with
// its own certificate, opens its own TLS to the agent as a viewer, and
// passes the nonce, the answer and the agent's reply through unchanged.
// `mirrors_offer`: it offers the agent bound answers when the viewer offered
// them; otherwise it offers and selects nothing at either end.
class GoBetween {
public:
    GoBetween(std::uint16_t agent_port, bool mirrors_offer)
        : listener_(Listener::bind("127.0.0.1", 0)), thread_([this, agent_port, mirrors_offer] {
              try {
                  relay_one(agent_port, mirrors_offer);
              } catch (const std::exception&) {
                  // the viewer or the agent ended it: the test sees the outcome
              }
          }) {}
    ~GoBetween() {
        listener_.close();
        thread_.join();
    }
    std::uint16_t port() const { return listener_.port(); }

private:
    void relay_one(std::uint16_t agent_port, bool mirrors_offer) {
        const auto& id = intruder_identity();
        const TlsContext own = server_context(id.cert, id.key);
        if (mirrors_offer) select_bound_auth(own);
        auto viewer = TlsConnection::accept(own, listener_.accept(), 10);
        const TlsContext as_viewer = client_context();
        if (!viewer->alpn_protocol().empty()) offer_bound_auth(as_viewer);
        auto agent = TlsConnection::connect(as_viewer, Socket::connect_tcp("127.0.0.1", agent_port, 5), "", 10);
        for (Stream* from : {static_cast<Stream*>(agent.get()), static_cast<Stream*>(viewer.get()),
                             static_cast<Stream*>(agent.get())}) {
            const Message msg = recv_msg(*from);
            send_msg(from == agent.get() ? *viewer : *agent, msg.type, msg.payload);
        }
    }

    Listener listener_;
    std::thread thread_;
};

class BoundAuthTest : public test::AgentTest {
protected:
    static std::string error_of(const json& reply) { return reply.value("error", std::string("(admitted)")); }
};

TEST_F(BoundAuthTest, TheViewersClientAndTheAgentBindTheAnswer) {
    test::RunningListener agent(PASSWORD);
    std::unique_ptr<TlsConnection> session;
    EXPECT_EQ(error_of(login_with_password(agent.port(), PASSWORD, &session)), "(admitted)");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->alpn_protocol(), BOUND_AUTH_PROTOCOL);
    session.reset();
    EXPECT_EQ(error_of(login_with_password(agent.port(), "nope")), "wrong password");
}

TEST_F(BoundAuthTest, TheAgentChecksTheFormItAgreedOn) {
    struct Case {
        const char* what;
        bool offers;
        bool bound_answer;
        const char* expected;
    };
    const Case cases[] = {
        {"an older viewer's plain digest", false, false, "(admitted)"},
        {"a bound digest on a bound connection", true, true, "(admitted)"},
        {"a plain digest on a bound connection", true, false, "wrong password"},
    };
    test::RunningListener agent(PASSWORD);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto conn = viewer_connection(agent.port(), c.offers);
        const Bytes nonce = read_nonce(*conn);
        const Bytes channel = c.bound_answer ? channel_binding(*conn) : Bytes{};
        if (c.bound_answer) {
            EXPECT_EQ(channel.size(), BOUND_AUTH_SIZE) << "the agent did not select bound answers";
        }
        EXPECT_EQ(error_of(answer(*conn, make_digest_answer(PASSWORD, nonce, channel))), c.expected);
    }
}

// The answer a go-between passes on is worth nothing on its own connection
// to the agent once it is bound. Unbound answers are not protected: an older
// viewer's, and any answer when the go-between hides the offer from both
// ends (only the pinned fingerprint tells the viewer then).
TEST_F(BoundAuthTest, AGoBetweenPassingNonceAndAnswerThroughIsRejectedOnlyWhenBound) {
    struct Case {
        const char* what;
        bool viewers_client;  // else an older viewer
        bool mirrors_offer;
        const char* expected;
    };
    const Case cases[] = {
        {"the viewers' client: the answer is bound to the go-between's connection", true, true, "wrong password"},
        {"an older viewer's plain answer goes through", false, true, "(admitted)"},
        {"with the offer hidden from both ends the plain answer goes through", true, false, "(admitted)"},
    };
    test::RunningListener agent(PASSWORD);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const GoBetween intruder(agent.port(), c.mirrors_offer);
        const json reply = c.viewers_client ? login_with_password(intruder.port(), PASSWORD)
                                            : older_viewer_login(intruder.port());
        EXPECT_EQ(error_of(reply), c.expected);
    }
    EXPECT_TRUE(log_has("rejected 127.0.0.1 (wrong password)"));
}

}  // namespace
}  // namespace orvane::agent
