// A stream that several threads can send whole messages on.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "orvane/stream.h"

namespace orvane {

// Holds its own lock for each whole send_all call so that several threads
// can send whole messages on one connection; everything else goes straight
// to the wrapped stream.
class LockedConn : public Stream {
public:
    explicit LockedConn(Stream& inner) : inner_(inner) {}
    // Shares ownership of the wrapped stream, for threads that may outlive
    // the code that accepted it.
    explicit LockedConn(std::shared_ptr<Stream> owned) : owner_(std::move(owned)), inner_(*owner_) {}
    void send_all(const std::uint8_t* data, std::size_t size) override {
        std::lock_guard lock(send_lock_);
        inner_.send_all(data, size);
    }
    std::size_t recv_some(std::uint8_t* data, std::size_t size) override {
        return inner_.recv_some(data, size);
    }
    void close() override { inner_.close(); }
    void set_recv_timeout(double s) override { inner_.set_recv_timeout(s); }
    void set_send_timeout(double s) override { inner_.set_send_timeout(s); }

private:
    std::shared_ptr<Stream> owner_;
    Stream& inner_;
    std::mutex send_lock_;
};

}  // namespace orvane
