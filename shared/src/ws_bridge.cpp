// bridge(): a local socket pair whose far end is pumped to and from an open
// WebSocket by two threads that belong to the bridge (see wsrelay.h for the
// picture). The bridge lives as long as the socket it gives out and joins
// its pumps when that socket is destroyed.
#include "orvane/wsrelay.h"

#include "orvane/sys_socket.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvane {

namespace {

constexpr int PAIR_SEND_BUFFER = 1048576;
constexpr std::size_t UP_PIECE = 262144;
// How long a bridge that ends waits for the relay to take what the caller
// sent last, before it cuts the WebSocket.
constexpr std::chrono::seconds LAST_SEND_LIMIT{5};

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

// The two pumps of one bridge. Destroyed once the caller's socket has
// closed: the up pump then reads the end, forwards what came before it and
// closes the WebSocket, which ends the down pump.
class Pumps {
public:
    Pumps(std::shared_ptr<Socket> b, std::shared_ptr<WebSocket> ws) : b_(std::move(b)), ws_(std::move(ws)) {
        running += 2;
        up_ = std::jthread([this] {
            pump_up(b_, ws_);
            std::lock_guard lock(mutex_);
            up_done_ = true;
            changed_.notify_all();
        });
        down_ = std::jthread([this] { pump_down(b_, ws_); });
    }
    ~Pumps() {
        {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, LAST_SEND_LIMIT, [this] { return up_done_; });
        }
        // Wakes a send the relay does not take and a read that nothing ends.
        ws_->sock().close();
        b_->close();
        up_.join();
        down_.join();
    }
    Pumps(const Pumps&) = delete;
    Pumps& operator=(const Pumps&) = delete;

private:
    std::shared_ptr<Socket> b_;
    std::shared_ptr<WebSocket> ws_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool up_done_ = false;
    std::jthread up_, down_;
};

}  // namespace

Socket bridge(std::shared_ptr<WebSocket> ws) {
    auto [a, b_socket] = Socket::pair();
    for (const Socket* s : {&a, &b_socket})
        sys::set_int_option(s->fd(), SOL_SOCKET, SO_SNDBUF, PAIR_SEND_BUFFER);
    a.keep_until_closed(std::make_shared<Pumps>(std::make_shared<Socket>(std::move(b_socket)), std::move(ws)));
    return std::move(a);
}

int bridge_threads_running() { return running.load(); }

}  // namespace orvane
