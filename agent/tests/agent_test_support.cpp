#include "agent_test_support.h"

#include <chrono>
#include <filesystem>
#include <iterator>

#include "orvane/agent/connection.h"
#include "orvane/agent/files.h"
#include "orvane/agent/workers.h"
#include "orvane/client.h"
#include "orvane/protocol.h"
#include "orvane/tlsutil.h"

namespace orvane::agent::test {

void AgentTest::SetUp() {
    set_base_dir(dir.path());
    fake.install();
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

std::unique_ptr<Agent> make_agent(std::optional<std::string> command_line_password, PendingLimits limits) {
    const auto& id = orvane::test::test_identity();
    return std::make_unique<Agent>(platform::current(), agent_tls_context(id.cert, id.key),
                                   std::move(command_line_password), 0, nullptr, limits);
}

RunningListener::RunningListener(std::optional<std::string> command_line_password, ConnectionStarter start,
                                 PendingLimits limits)
    : agent_(make_agent(std::move(command_line_password), limits)),
      listener_(Listener::bind("127.0.0.1", 0)),
      port_(listener_.port()) {
    thread_ = std::thread([this, start] {
        try {
            lan_listener(*agent_, listener_, start);
        } catch (const Error&) {
            // closed by the destructor
        }
    });
}

// The listener first, then the agent, which ends and joins the connections.
RunningListener::~RunningListener() {
    listener_.close();
    thread_.join();
    agent_.reset();
}

std::size_t thread_count() {
    // A sanitizer's runtime starts a thread of its own along with the
    // process's first one: one is made and joined before the first count,
    // so that every count includes it.
    [[maybe_unused]] static const bool warmed_up = [] {
        std::thread([] {}).join();
        return true;
    }();
    return orvane::test::settled_thread_count();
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
