#include "agent_test_support.h"

#include <chrono>

#include "orvane/agent/connection.h"
#include "orvane/agent/files.h"
#include "orvane/agent/lockout.h"
#include "orvane/agent/tickets.h"
#include "orvane/agent/workers.h"
#include "orvane/client.h"
#include "orvane/protocol.h"
#include "orvane/tlsutil.h"

namespace orvane::agent::test {

void AgentTest::SetUp() {
    set_base_dir(dir.path());
    fake.install();
    reload_tickets();
    lockouts().clear();
    request_limits().clear();
}

void AgentTest::TearDown() {
    // Sessions end on their own threads once the test's viewers are gone;
    // the next test (or the process's exit) must not pull the platform or
    // the folder from under them.
    for (int i = 0; i < 400 && workers_in_progress() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(workers_in_progress(), 0) << "a session thread outlived its test";
    set_base_dir({});
}

bool AgentTest::log_has(const std::string& text) {
    for (int i = 0; i < 400; ++i) {  // up to 10 s: sanitizer builds are slow
        if (orvane::test::read_file(dir / "agent.log").find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

RunningListener::RunningListener(std::optional<std::string> fallback_password, ConnectionStarter start)
    : listener_(Listener::bind("127.0.0.1", 0)), port_(listener_.port()) {
    const auto& id = orvane::test::test_identity();
    const TlsContext ctx = agent_tls_context(id.cert, id.key);
    thread_ = std::thread([this, ctx, fallback_password, start] {
        try {
            lan_listener(listener_, ctx, fallback_password, start);
        } catch (const Error&) {
            // closed by the destructor
        }
    });
}

RunningListener::~RunningListener() {
    listener_.close();
    thread_.join();
}

std::unique_ptr<TlsConnection> connect_viewer(std::uint16_t port) {
    auto conn = TlsConnection::connect(client_context(), Socket::connect_tcp("127.0.0.1", port, 5), "", 10);
    conn->set_recv_timeout(60);
    return conn;
}

Bytes read_nonce(Stream& conn) { return expect_nonce(recv_msg(conn)); }

json answer(Stream& conn, const Bytes& payload) {
    send_msg(conn, MSG_AUTH, payload);
    auto [type, reply] = recv_json(conn);
    EXPECT_EQ(type, MSG_INFO);
    return reply;
}

json login_with_password(std::uint16_t port, const std::string& password,
                         std::unique_ptr<TlsConnection>* keep_open) {
    // The viewers' own client, trusting the test agent on first use.
    const orvane::test::TempDir pin_folder;
    const PinStore pins(pin_folder / "pins.json");
    try {
        ClientConnection c = orvane::connect(pins, "127.0.0.1", Credentials{password, std::nullopt}, port);
        c.conn->set_recv_timeout(60);
        if (keep_open) *keep_open = std::move(c.conn);
        return session_info_json(c.info);
    } catch (const ConnectionError& e) {
        return rejection_json(e.what());  // the agent's rejection, as it sent it
    }
}

}  // namespace orvane::agent::test
