// What both fronts write to a client outside of a joined pair (replies,
// commands, pings): one write at a time, in order, and only so much of it.
// A client that sends but does not read (a registration that sends text
// pings and never takes its pongs) would otherwise make the relay hold
// everything it ever answered.
#pragma once

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <utility>

namespace orvane::relay {

// Far above what a client that reads ever leaves waiting (a few replies
// and connect commands), far below what hurts the relay.
inline constexpr std::size_t MAX_QUEUED_BYTES = 256 * 1024;

// The log line for a client dropped because its queue was full.
inline std::string unread_text(const std::string& address) {
    return "dropped " + address + ": it does not read what the relay sends";
}

// `Buffer` is the bytes of one write (a frame, a WebSocket text). Owned by
// its connection, which the callables passed to push() keep alive.
template <typename Buffer>
class WriteQueue {
public:
    // Queues `bytes`; `after` runs once they are out. `write(bytes, done)`
    // starts one write and calls `done(error_code)` when it completes;
    // `failed(error_code)` ends the connection after a failed write, or at
    // once when the queue would hold more than MAX_QUEUED_BYTES.
    template <typename Write, typename Failed>
    void push(Buffer bytes, std::function<void()> after, Write write, Failed failed) {
        const std::size_t cost = cost_of(bytes);
        if (queued_ + cost > MAX_QUEUED_BYTES) return failed(boost::asio::error::no_buffer_space);
        queued_ += cost;
        out_.push_back({std::move(bytes), std::move(after)});
        if (out_.size() == 1) write_next(std::move(write), std::move(failed));
    }

private:
    // What an entry holds in memory, its bookkeeping included.
    static std::size_t cost_of(const Buffer& bytes) { return bytes.size() + sizeof(Outgoing); }

    template <typename Write, typename Failed>
    void write_next(Write write, Failed failed) {
        write(out_.front().bytes, [this, write, failed](boost::system::error_code ec) {
            auto after = std::move(out_.front().after);
            queued_ -= cost_of(out_.front().bytes);
            out_.pop_front();
            if (ec) return failed(ec);
            if (after) after();
            if (!out_.empty()) write_next(write, failed);
        });
    }

    struct Outgoing {
        Buffer bytes;
        std::function<void()> after;
    };
    std::deque<Outgoing> out_;
    std::size_t queued_ = 0;
};

}  // namespace orvane::relay
