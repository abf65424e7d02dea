#include "hostile_agent.h"

#include <chrono>

#include "orvane/errors.h"
#include "orvane/framing.h"
#include "orvane/json_text.h"
#include "orvane/tlsutil.h"
#include "test_support.h"

namespace orvane::test {

namespace {

constexpr double HANDSHAKE_TIMEOUT = 60;  // the viewer's user confirms the certificate meanwhile

}  // namespace

HostileAgent::HostileAgent(int w, int h, std::string name, std::vector<std::string> features)
    : listener_(Listener::bind("127.0.0.1", 0)), admitted_future_(admitted_.get_future()) {
    SessionInfo info;
    info.w = w;
    info.h = h;
    info.name = std::move(name);
    info.ticket = std::string(48, 'a');
    info.features = std::move(features);
    admitting_ = std::thread([this, info = std::move(info)] {
        try {
            admit(info);
            admitted_.set_value();
        } catch (...) {
            admitted_.set_exception(std::current_exception());
        }
    });
}

HostileAgent::~HostileAgent() {
    listener_.close();  // wakes an accept still waiting
    if (admitting_.joinable()) admitting_.join();
    if (conn_) conn_->close();
}

void HostileAgent::admit(SessionInfo info) {
    const TlsContext ctx = server_context(test_identity().cert, test_identity().key);
    conn_ = TlsConnection::accept(ctx, listener_.accept(HANDSHAKE_TIMEOUT), HANDSHAKE_TIMEOUT);
    conn_->set_recv_timeout(HANDSHAKE_TIMEOUT);
    send_msg(*conn_, MSG_AUTH, Bytes(NONCE_SIZE, 7));
    recv_msg(*conn_);  // any answer will do
    send_json(*conn_, MSG_INFO, session_info_json(info));
}

bool HostileAgent::admitted(double seconds) {
    if (admitted_future_.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready) return false;
    try {
        admitted_future_.get();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void HostileAgent::send(std::uint8_t type, const Bytes& payload) { send_msg(*conn_, type, payload); }

bool HostileAgent::read_until(double seconds, const std::function<bool(const Message&)>& wanted) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    try {
        for (;;) {
            const double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            conn_->set_recv_timeout(left);
            if (wanted(recv_msg(*conn_))) return true;
        }
    } catch (const TimeoutError&) {
        return false;
    }
}

bool HostileAgent::wait_for_ack(double seconds) {
    try {
        return read_until(seconds, [](const Message& m) {
            return m.type == MSG_INPUT && parse_json(m.payload.data(), m.payload.size()) == ev_simple(InputKind::ack);
        });
    } catch (const Error&) {
        return false;
    }
}

bool HostileAgent::closed_by_viewer(double seconds) {
    try {
        read_until(seconds, [](const Message&) { return false; });
        return false;
    } catch (const Error&) {
        return true;  // closed, or reset on the way
    }
}

}  // namespace orvane::test
