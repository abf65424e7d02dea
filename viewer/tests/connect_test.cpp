// Connecting to the real agent code (its LAN listener, in this process, on
// the fake desktop) over real TLS: trust on first use, the pin file, the
// three answers to the nonce, and silent reconnects with tickets.
#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "orvane/agent/files.h"
#include "orvane/tlsutil.h"
#include "orvane/viewer/connector.h"

namespace orvane::viewer {
namespace {

using orvane::test::read_file;
using orvane::test::write_file;

class ConnectTest : public agent::test::AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        write_file(dir / "agent_password.txt", "right-password");
    }
    std::string key() const { return "127.0.0.1:" + std::to_string(agent.port()); }
    std::string fingerprint() const { return fingerprint_of_cert_file(orvane::test::test_identity().cert); }
    ClientConnection dial(const std::string& password, const ConfirmFingerprint& confirm) {
        return connect(pins, "127.0.0.1", Credentials{password, std::nullopt}, agent.port(), confirm);
    }

    agent::test::RunningListener agent;
    orvane::test::TempDir home;
    PinStore pins{home / ".orvane_remote_pins.json"};
    int asked = 0;
    ConfirmFingerprint yes = [this](const std::string&, const std::string&) { return ++asked, true; };
    ConfirmFingerprint no = [this](const std::string&, const std::string&) { return ++asked, false; };
};

TEST_F(ConnectTest, FirstUseAsksAndPinsOnlyOnYes) {
    std::string label, shown;
    const ConfirmFingerprint record_no = [&](const std::string& l, const std::string& fp) {
        label = l, shown = fp;
        return false;
    };
    try {
        dial("right-password", record_no);
        FAIL() << "connected without trust";
    } catch (const ConnectionError& e) {
        EXPECT_STREQ(e.what(), "connection cancelled by user");
    }
    EXPECT_EQ(label, "127.0.0.1");
    EXPECT_EQ(shown, fingerprint());
    EXPECT_FALSE(pins.pin_of(key())) << "no answers No with nothing stored";

    const ClientConnection c = dial("right-password", yes);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(pins.pin_of(key()), fingerprint());
    EXPECT_EQ(c.info.fingerprint, fingerprint());
    EXPECT_EQ(c.info.ticket.size(), 48u);

    dial("right-password", no);  // pinned: no question any more
    EXPECT_EQ(asked, 1);
}

TEST_F(ConnectTest, ThePinIsStoredBeforeTheLoginAndKeptAfterAWrongPassword) {
    try {
        dial("wrong-password", yes);
        FAIL();
    } catch (const ConnectionError& e) {
        EXPECT_STREQ(e.what(), "wrong password");
    }
    EXPECT_EQ(pins.pin_of(key()), fingerprint());
    dial("right-password", no);
    EXPECT_EQ(asked, 1);
}

TEST_F(ConnectTest, AnotherCertificateFailsWithTheWarningAndKeepsThePin) {
    const std::string old = "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";
    write_file(pins.file(), "{\n  \"" + key() + "\": \"" + old + "\"\n}");
    const std::string before = read_file(pins.file());
    try {
        dial("right-password", yes);
        FAIL();
    } catch (const FingerprintMismatch& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The identity of 127.0.0.1 has changed!\n\nExpected:\n" + old + "\n\nGot:\n" + fingerprint() +
                      "\n\nThis could mean someone is intercepting the connection, or the agent was reinstalled. "
                      "If you are sure it is safe, remove the saved identity and reconnect.");
    }
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(read_file(pins.file()), before);
}

TEST_F(ConnectTest, ACertificateOtherThanTheOneTheRelayVouchesForIsRefusedEvenOnFirstUse) {
    const std::string vouched = "AA:BB";  // what the relay says the device proved
    const auto finish = [&](const std::optional<std::string>& relay_says) {
        Socket raw = Socket::connect_tcp("127.0.0.1", agent.port(), 8);
        raw.set_recv_timeout(8);
        raw.set_send_timeout(8);
        return _finish(std::move(raw), pins, "id:123456789", "ID 123456789", Credentials{"right-password", std::nullopt},
                       yes, "123456789", relay_says);
    };
    EXPECT_THROW(finish(vouched), FingerprintMismatch);
    EXPECT_EQ(asked, 0) << "nothing to confirm: the certificate is not the device's";
    EXPECT_FALSE(pins.pin_of("id:123456789"));

    finish(fingerprint()).conn->close();
    EXPECT_EQ(asked, 1) << "the device's own certificate is shown on first use";
    EXPECT_EQ(pins.pin_of("id:123456789"), fingerprint());
}

TEST_F(ConnectTest, ThePinFileIsPrettyPrintedInItsOrder) {
    write_file(pins.file(), R"({"zeta:1": "Z", "alpha:2": "A"})");
    dial("right-password", yes);
    EXPECT_EQ(read_file(pins.file()),
              "{\n  \"zeta:1\": \"Z\",\n  \"alpha:2\": \"A\",\n  \"" + key() + "\": \"" + fingerprint() + "\"\n}");

    write_file(pins.file(), "not json");  // a malformed store is empty: asked again
    dial("right-password", yes);
    EXPECT_EQ(asked, 2);
}

TEST_F(ConnectTest, AnEmptyPasswordAsksThePersonAtTheAgent) {
    fake.sessions->script_answer(1, platform::ANSWER_YES, 0.2);
    const ClientConnection c = dial("", yes);
    EXPECT_TRUE(c.info.has_feature("clip"));
    EXPECT_TRUE(log_has("access request from "));

    fake.sessions->script_answer(1, platform::ANSWER_NO, 0.2);
    try {
        dial("", yes);
        FAIL();
    } catch (const ConnectionError& e) {
        EXPECT_STREQ(e.what(), "access was rejected");
    }
}

TEST_F(ConnectTest, ReconnectsUseTheNewestTicketAndNeverAsk) {
    Connector connector({"127.0.0.1:" + std::to_string(agent.port()), "right-password", "", ""}, Stores(home.path()));
    ClientConnection first = connector.open_conn(yes, std::nullopt);
    connector.set_ticket(first.info.ticket);

    // The password is wrong from here on: only the ticket can admit.
    write_file(dir / "agent_password.txt", "changed-password");
    std::string previous = first.info.ticket;
    for (int i = 0; i < 2; ++i) {
        ClientConnection again = connector.reconnect();
        ASSERT_TRUE(connector.ticket());
        EXPECT_NE(*connector.ticket(), previous) << "each admission brings a fresh ticket";
        previous = *connector.ticket();
    }
    EXPECT_EQ(asked, 1);

    // A pin removed by hand: a reconnect never trusts silently.
    write_file(pins.file(), "{}");
    try {
        connector.reconnect();
        FAIL();
    } catch (const ConnectionError& e) {
        EXPECT_STREQ(e.what(), "connection cancelled by user");
    }
}

}  // namespace
}  // namespace orvane::viewer
