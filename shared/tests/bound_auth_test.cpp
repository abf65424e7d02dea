// Password answers bound to their TLS connection: what the two ends agree
// on, what they export, and the viewers' client against agents that do and
// do not select the bound form.
#include <gtest/gtest.h>

#include <future>

#include "orvane/bound_auth.h"
#include "orvane/client.h"
#include "orvane/json_text.h"
#include "orvane/protocol.h"
#include "orvane/tlsutil.h"
#include "test_support.h"

namespace orvane {
namespace {

using test::make_tcp_pair;
using test::test_identity;

TlsContext agent_ctx(bool selects) {
    TlsContext ctx = server_context(test_identity().cert, test_identity().key);
    if (selects) select_bound_auth(ctx);
    return ctx;
}

TlsContext viewer_ctx(bool offers) {
    TlsContext ctx = client_context();
    if (offers) offer_bound_auth(ctx);
    return ctx;
}

test::TlsPair connected_pair(const TlsContext& server_ctx, const TlsContext& client_ctx) {
    auto tcp = make_tcp_pair();
    auto server = std::async(std::launch::async,
                             [&] { return TlsConnection::accept(server_ctx, std::move(tcp.server), 10); });
    auto client = TlsConnection::connect(client_ctx, std::move(tcp.client), "", 10);
    return {server.get(), std::move(client)};
}

TEST(BoundAuth, BothEndsExportOneValueOnlyWhenBothAgree) {
    struct Case {
        const char* what;
        bool offers, selects, bound;
    };
    const Case cases[] = {
        {"neither end", false, false, false},
        {"an older viewer", false, true, false},
        {"an older agent", true, false, false},
        {"both ends", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto pair = connected_pair(agent_ctx(c.selects), viewer_ctx(c.offers));
        const std::string agreed = c.bound ? BOUND_AUTH_PROTOCOL : "";
        EXPECT_EQ(pair.client->alpn_protocol(), agreed);
        EXPECT_EQ(pair.server->alpn_protocol(), agreed);
        const Bytes viewer_value = channel_binding(*pair.client);
        EXPECT_EQ(viewer_value.size(), c.bound ? BOUND_AUTH_SIZE : 0u);
        EXPECT_EQ(channel_binding(*pair.server), viewer_value);
    }
}

TEST(BoundAuth, EveryConnectionExportsItsOwnValue) {
    const auto first = connected_pair(agent_ctx(true), viewer_ctx(true));
    const auto second = connected_pair(agent_ctx(true), viewer_ctx(true));
    EXPECT_NE(channel_binding(*first.client), channel_binding(*second.client));
}

TEST(BoundAuth, AnAgentOfferedOtherProtocolsSelectsNone) {
    const TlsContext ctx = client_context();
    const std::string offered = std::string("\x02h2\x13orvane-bound-auth/2", 23);
    ASSERT_EQ(SSL_CTX_set_alpn_protos(ctx.get(), reinterpret_cast<const unsigned char*>(offered.data()),
                                      static_cast<unsigned int>(offered.size())),
              0);
    const auto pair = connected_pair(agent_ctx(true), ctx);
    EXPECT_EQ(pair.server->alpn_protocol(), "");
    EXPECT_TRUE(channel_binding(*pair.server).empty());
}

// An agent that sends a nonce and admits the digest of `password` in the
// form it selected; an older agent selects nothing and checks the plain form.
// Returns whether it admitted the answer.
std::future<bool> one_login_agent(Listener& listener, bool selects, const std::string& password) {
    return std::async(std::launch::async, [&listener, selects, password] {
        auto conn = TlsConnection::accept(agent_ctx(selects), listener.accept(), 10);
        conn->set_recv_timeout(10);
        const Bytes nonce(NONCE_SIZE, 0x5A);
        send_msg(*conn, MSG_AUTH, nonce);
        const Message answer = recv_msg(*conn);
        const Bytes channel = selects ? channel_binding(*conn) : Bytes{};
        const bool ok = answer.payload == make_digest_answer(password, nonce, channel);
        send_json(*conn, MSG_INFO, ok ? session_info_json(SessionInfo{}) : rejection_json("wrong password"));
        return ok;
    });
}

TEST(BoundAuth, TheViewersClientAnswersInTheFormTheAgentSelected) {
    struct Case {
        const char* what;
        bool selects;
    };
    const Case cases[] = {{"an older agent: the plain digest", false}, {"an agent that binds", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempDir home;
        Listener listener = Listener::bind("127.0.0.1", 0);
        auto agent = one_login_agent(listener, c.selects, "pw");
        ClientConnection viewer;
        EXPECT_NO_THROW(viewer = orvane::connect(PinStore(home / "pins.json"), "127.0.0.1", Credentials{"pw", {}},
                                                 listener.port()));
        EXPECT_TRUE(agent.get());
        if (viewer.conn) {
            EXPECT_EQ(viewer.conn->alpn_protocol(), c.selects ? BOUND_AUTH_PROTOCOL : "");
        }
    }
}

}  // namespace
}  // namespace orvane
