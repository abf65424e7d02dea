// Fixtures for agent tests: a private program directory, a fresh fake
// platform, and a viewer-side TLS client for driving a real agent listener.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "fake_platform.h"
#include "orvane/agent/agent.h"
#include "orvane/agent/connection.h"
#include "orvane/json_text.h"
#include "orvane/net.h"
#include "orvane/tls.h"
#include "test_support.h"

namespace orvane::agent::test {

// Each test gets its own program directory, fake platform and ticket store.
class AgentTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Waits up to 5 s for the agent's log to hold `text` (sessions end on
    // threads of their own).
    bool log_has(const std::string& text);

    orvane::test::TempDir dir;
    platform::fake::FakePlatform fake;
};

// An agent on the installed (fake) platform with the test certificate.
std::unique_ptr<Agent> make_agent(std::optional<std::string> command_line_password = std::nullopt,
                                  PendingLimits limits = {});

// A real LAN listener of its own agent on 127.0.0.1 with an ephemeral
// port, serving on a background thread until the object goes.
class RunningListener {
public:
    explicit RunningListener(std::optional<std::string> command_line_password = std::nullopt,
                             ConnectionStarter start = {}, PendingLimits limits = {});
    ~RunningListener();
    std::uint16_t port() const { return port_; }
    Agent& agent() { return *agent_; }

private:
    std::unique_ptr<Agent> agent_;
    Listener listener_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Threads of this process now, from /proc/self/task, the sanitizer's own
// included from the first call on.
std::size_t thread_count();

// A viewer's TLS connection to the listener.
std::unique_ptr<TlsConnection> connect_viewer(std::uint16_t port);

// Reads the first message; returns the nonce or throws with the rejection.
Bytes read_nonce(Stream& conn);

// Sends an answer and returns the agent's MSG_INFO reply.
json answer(Stream& conn, const Bytes& payload);

// Connects, reads the nonce and answers with the password's digest.
json login_with_password(std::uint16_t port, const std::string& password,
                         std::unique_ptr<TlsConnection>* keep_open = nullptr);

}  // namespace orvane::agent::test
