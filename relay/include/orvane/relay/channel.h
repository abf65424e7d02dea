// One side of a joined pair: a byte channel over a TCP connection or a
// WebSocket (binary messages), and splice(), which copies both ways with
// back-pressure: a side is read again only once the other side has taken
// the last piece, so a slow reader slows its sender and each pair holds at
// most one buffer per direction.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvane::relay {

inline constexpr std::size_t SPLICE_BUFFER = 65536;

class Channel {
public:
    using ReadHandler = std::function<void(boost::system::error_code, std::size_t)>;
    using WriteHandler = std::function<void(boost::system::error_code)>;
    virtual ~Channel() = default;
    // Reads some bytes (at least one, or an error at the end).
    virtual void read_some(boost::asio::mutable_buffer buffer, ReadHandler done) = 0;
    // Writes all of `buffer`.
    virtual void write(boost::asio::const_buffer buffer, WriteHandler done) = 0;
    virtual void close() = 0;
    virtual std::string source() const = 0;
};

// Copies both ways until either side ends, then closes both and reports
// the bytes moved each way (a → b, b → a).
void splice(std::shared_ptr<Channel> a, std::shared_ptr<Channel> b,
            std::function<void(std::uint64_t, std::uint64_t)> ended);

}  // namespace orvane::relay
