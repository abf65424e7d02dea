// What both fronts write to a client outside of a joined pair (replies,
// commands, pings): one write at a time, in order.
#pragma once

#include <boost/system/error_code.hpp>

#include <deque>
#include <functional>
#include <utility>

namespace orvane::relay {

// `Buffer` is the bytes of one write (a frame, a WebSocket text). Owned by
// its connection, which the callables passed to push() keep alive.
template <typename Buffer>
class WriteQueue {
public:
    // Queues `bytes`; `after` runs once they are out. `write(bytes, done)`
    // starts one write and calls `done(error_code)` when it completes;
    // `failed(error_code)` ends the connection after a failed write.
    template <typename Write, typename Failed>
    void push(Buffer bytes, std::function<void()> after, Write write, Failed failed) {
        out_.push_back({std::move(bytes), std::move(after)});
        if (out_.size() == 1) write_next(std::move(write), std::move(failed));
    }

private:
    template <typename Write, typename Failed>
    void write_next(Write write, Failed failed) {
        write(out_.front().bytes, [this, write, failed](boost::system::error_code ec) {
            auto after = std::move(out_.front().after);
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
};

}  // namespace orvane::relay
