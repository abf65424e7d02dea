// bridge(): a local socket pair whose far end is pumped to and from an open
// WebSocket by two detached threads (see wsrelay.h for the picture).
#include "orvane/wsrelay.h"

#include "orvane/sys_socket.h"

#include <atomic>
#include <thread>

namespace orvane {

namespace {

constexpr int PAIR_SEND_BUFFER = 1048576;
constexpr std::size_t UP_PIECE = 262144;

std::atomic<int> running{0};

// Counts a pump from before its thread starts until it has returned.
struct Running {
    ~Running() { --running; }
};

// Local socket → binary messages, until the caller closes its end.
void pump_up(const std::shared_ptr<Socket>& b, const std::shared_ptr<WebSocket>& ws) {
    const Running counted;
    try {
        Bytes piece(UP_PIECE);
        for (;;) {
            const std::size_t got = b->recv_some(piece.data(), piece.size());
            if (got == 0) break;
            ws->send(piece.data(), got, OP_BIN);
        }
    } catch (const std::exception&) {
    }
    ws->close();
}

// Binary messages → local socket, until the relay ends the WebSocket.
void pump_down(const std::shared_ptr<Socket>& b, const std::shared_ptr<WebSocket>& ws) {
    const Running counted;
    try {
        for (;;) {
            const WsMessage m = ws->recv();
            if (m.opcode == OP_BIN && !m.payload.empty()) b->send_all(m.payload.data(), m.payload.size());
        }
    } catch (const std::exception&) {
    }
    b->close();  // shuts both directions down: the caller's next read sees the end
}

}  // namespace

Socket bridge(std::shared_ptr<WebSocket> ws) {
    auto [a, b_socket] = Socket::pair();
    for (const Socket* s : {&a, &b_socket})
        sys::set_int_option(s->fd(), SOL_SOCKET, SO_SNDBUF, PAIR_SEND_BUFFER);
    auto b = std::make_shared<Socket>(std::move(b_socket));
    running += 2;
    std::thread(pump_up, b, ws).detach();
    std::thread(pump_down, b, ws).detach();
    return std::move(a);
}

int bridge_threads_running() { return running.load(); }

}  // namespace orvane
