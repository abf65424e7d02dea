// An agent of the test's own that a viewer connects to as to any agent: it
// admits the first viewer whatever it answers, and then sends what the test
// scripts, messages that a hostile agent would choose.
//
// THREADING: a thread of its own listens and runs the handshake (the viewer
// asks its user to trust the certificate meanwhile); once admitted, the
// test's thread alone sends and reads.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "orvane/framing.h"
#include "orvane/net.h"
#include "orvane/protocol.h"
#include "orvane/tls.h"

namespace orvane::test {

class HostileAgent {
public:
    // Listens on a loopback port the system picks and serves a session of
    // w × h called `name`, announcing `features`.
    HostileAgent(int w, int h, std::string name, std::vector<std::string> features = {});
    ~HostileAgent();
    HostileAgent(const HostileAgent&) = delete;
    HostileAgent& operator=(const HostileAgent&) = delete;

    std::uint16_t port() const { return listener_.port(); }
    // Waits up to `seconds` for a viewer to be admitted.
    bool admitted(double seconds);

    void send(std::uint8_t type, const Bytes& payload);
    // Reads what the viewer sends until an acknowledgement (true), or false
    // when `seconds` pass or the connection ends first.
    bool wait_for_ack(double seconds);
    // True when the viewer ends the connection within `seconds` (what it
    // still sends is read and dropped).
    bool closed_by_viewer(double seconds);

private:
    void admit(SessionInfo info);
    // Reads messages until `wanted` takes one (true) or `seconds` pass
    // (false); throws when the connection fails.
    bool read_until(double seconds, const std::function<bool(const Message&)>& wanted);

    Listener listener_;
    std::unique_ptr<TlsConnection> conn_;
    std::promise<void> admitted_;
    std::future<void> admitted_future_;
    std::thread admitting_;
};

}  // namespace orvane::test
