// Device IDs bound to the certificate that first proved it holds them: a key
// holder with another certificate cannot take a device's ID over, on
// either front, and only the administrator's release frees it.
#include <fstream>

#include "orvane/relay/id_bindings.h"
#include "orvane/relay/relay_options.h"
#include "orvane/relay_proof.h"
#include "orvane/tlsutil.h"
#include "relay_fixture.h"
#include "test_support.h"

namespace orvane::relay {
namespace {

const std::string ID = "123456789";

class IdBinding : public RelayServer {
protected:
    void SetUp() override {
        prepare();
        start(config);
    }
    void prepare() {
        const auto& first = orvane::test::test_identity();
        mine = server_context(first.cert, first.key);
        my_fingerprint = fingerprint_of_cert_file(first.cert);
        const auto [cert, key] = ensure_cert(dir.path() / "other.pem", dir.path() / "other.key");
        other = server_context(cert, key);
        config.id_file = ids();
    }
    std::filesystem::path ids() const { return dir.path() / "ids"; }

    // A TCP registration that proves with `ctx`; the relay's last reply.
    // The control connection stays open in `control` while registered.
    json register_tcp(const TlsContext& ctx, Socket& control, const std::string& signed_id = ID) {
        return register_tcp_as(ID, ctx, control, signed_id);
    }
    json register_tcp_as(const std::string& id, const TlsContext& ctx, Socket& control,
                         std::optional<std::string> signed_id = std::nullopt) {
        control = tcp({{"role", "agent"}, {"id", id}, {"key", "relay key"}, {"proof", true}});
        const json challenge = recv_json(control).second;
        send_json(control, MSG_RELAY, prove_registration(ctx, signed_id.value_or(id), challenge.value("challenge", "")));
        return recv_json(control).second;
    }
    std::string error_of(const json& reply) { return reply.value("error", "(registered)"); }
    std::string listed_fingerprint() { return lookup(base(), "relay key", ID).value("fingerprint", "(none)"); }

    orvane::test::TempDir dir;
    RelayConfig config;
    TlsContext mine, other;
    std::string my_fingerprint;
};

TEST_F(IdBinding, TheFirstProofBindsAndAnotherCertificateIsRefused) {
    Socket agent, taker, seed_form, again;
    EXPECT_EQ(error_of(register_tcp(mine, agent)), "(registered)");
    EXPECT_EQ(listed_fingerprint(), my_fingerprint);
    EXPECT_TRUE(logged("bound " + ID + " to certificate " + my_fingerprint));

    EXPECT_EQ(error_of(register_tcp(other, taker)), "device ID " + ID + " belongs to another certificate");
    seed_form = tcp({{"role", "agent"}, {"id", ID}, {"key", "relay key"}});
    EXPECT_EQ(error_of(recv_json(seed_form).second), "device ID " + ID + " belongs to another certificate");
    EXPECT_TRUE(logged("and no proof was given"));
    EXPECT_EQ(error_of(register_tcp(mine, again, "987654321")), "bad proof of the device's certificate")
        << "a proof signed for another ID";
    EXPECT_EQ(listed_fingerprint(), my_fingerprint) << "the real agent is still the one registered";

    EXPECT_EQ(error_of(register_tcp(mine, again)), "(registered)") << "the agent itself comes back";
}

TEST_F(IdBinding, TheWebSocketFrontBindsTheSameWay) {
    const auto register_ws = [&](const TlsContext& ctx) {
        auto ws = std::make_shared<WebSocket>(
            url_for(base(), "agent", {{"id", ID}, {"key", "relay key"}, {"lan", ""}, {"proof", "1"}}));
        const json challenge = ws->recv_json();
        ws->send(to_json(prove_registration(ctx, ID, challenge.value("challenge", ""))));
        return std::make_pair(ws, ws->recv_json());
    };
    auto [agent, accepted] = register_ws(mine);
    EXPECT_EQ(accepted, json({{"ok", true}}));
    EXPECT_EQ(listed_fingerprint(), my_fingerprint);
    auto [taker, refused] = register_ws(other);
    EXPECT_EQ(error_of(refused), "device ID " + ID + " belongs to another certificate");
    EXPECT_EQ(listed_fingerprint(), my_fingerprint);
}

TEST_F(IdBinding, AReleasedIdGoesToTheNextCertificateAndBindingsOutliveTheRelay) {
    Socket agent, replacement;
    register_tcp(mine, agent);
    agent.close();
    IdBindings::release(ids(), ID);
    EXPECT_EQ(error_of(register_tcp(other, replacement)), "(registered)");
    const std::string other_fingerprint = listed_fingerprint();
    EXPECT_NE(other_fingerprint, my_fingerprint);
    EXPECT_EQ(IdBindings(ids()).bound(ID), other_fingerprint) << "as a restarted relay reads it";
}

// The same with settings of their own: each test starts the relay itself.
class IdBindingSettings : public IdBinding {
protected:
    void SetUp() override { prepare(); }
};

TEST_F(IdBindingSettings, NewIdsBeyondTheHourlyQuotaAreRefusedAndReturningAgentsAreFree) {
    config.new_ids_per_source = 2;
    start(config);
    Socket first, second, third, again;
    EXPECT_EQ(error_of(register_tcp_as("111111111", mine, first)), "(registered)");
    EXPECT_EQ(error_of(register_tcp_as("222222222", mine, second)), "(registered)");
    EXPECT_EQ(error_of(register_tcp_as("333333333", mine, third)),
              "too many new device IDs from this address, try again in an hour");
    EXPECT_TRUE(logged("refused registration of 333333333 from 127.0.0.1: 2 new device IDs from this address this hour"));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(error_of(register_tcp_as("111111111", mine, again)), "(registered)") << "an agent reconnecting";
    Socket unproved = tcp({{"role", "agent"}, {"id", "444444444"}, {"key", "relay key"}});
    EXPECT_EQ(error_of(recv_json(unproved).second), "(registered)") << "binds nothing, so counts nowhere";
}

TEST_F(IdBindingSettings, TheNewIdsOfAllSourcesHaveAnHourlyQuotaToo) {
    config.new_ids_per_key = 1;
    start(config);
    Socket first, second;
    EXPECT_EQ(error_of(register_tcp_as("111111111", mine, first)), "(registered)");
    EXPECT_EQ(error_of(register_tcp_as("222222222", other, second)),
              "too many new device IDs on this relay, try again in an hour");
}

TEST_F(IdBindingSettings, ARelayStartsByTidyingItsFile) {
    {
        std::ofstream lines(ids());
        lines << ID << " aa:aa\n" << ID << " -\n" << ID << " bb:bb 1800000000\n";
    }
    start(config);
    std::ifstream in(ids());
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), ID + " bb:bb 1800000000\n");
}

TEST(ReleaseCommand, NeedsTheIdsFileAndADeviceIdButNoRelayKey) {
    const auto error = [](const std::vector<std::string>& args) {
        const auto parsed = parse_relay_options(args);
        const auto* e = std::get_if<OptionsError>(&parsed);
        return e ? e->message : "(parsed)";
    };
    EXPECT_EQ(error({"--release-id", ID}), "orvane-relay: --release-id needs --ids FILE\n");
    EXPECT_EQ(error({"--ids", "f", "--release-id", "12ab"}), "orvane-relay: 12ab is not a device ID\n");
    EXPECT_EQ(error({"--ids", "f", "--release-id", ID}), "(parsed)");
}

TEST(RegistrationProof, AnythingButAGoodSignatureIsRefused) {
    const auto& identity = orvane::test::test_identity();
    const json good = prove_registration(server_context(identity.cert, identity.key), ID, "challenge");
    EXPECT_EQ(check_registration_proof(good, ID, "challenge"), fingerprint_of_cert_file(identity.cert));
    json forged = good;
    forged["signature"] = good["cert"];
    for (const json& answer : {json(nullptr), json::object(), json{{"cert", "!!"}, {"signature", "AAAA"}}, forged})
        EXPECT_FALSE(check_registration_proof(answer, ID, "challenge")) << answer.dump();
    EXPECT_FALSE(check_registration_proof(good, ID, "another challenge"));
}

}  // namespace
}  // namespace orvane::relay
