// The byte-stream interface that framing and transfers are written against.
// Plain sockets, TLS connections and the locked send wrapper all provide it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane {

using Bytes = std::vector<std::uint8_t>;

class Stream {
public:
    virtual ~Stream() = default;

    // Sends every byte or throws. One call carries one whole framed message,
    // so implementations that serialise calls keep messages whole.
    virtual void send_all(const std::uint8_t* data, std::size_t size) = 0;

    // Receives between 1 and `size` bytes into `data`; returns 0 when the
    // peer closed the stream in an orderly way. Throws on errors and
    // time-outs.
    virtual std::size_t recv_some(std::uint8_t* data, std::size_t size) = 0;

    // Makes every blocked or later send and receive fail; safe from any
    // thread. The handle itself is released by the destructor.
    virtual void close() = 0;

    // Time-outs in seconds for each receive / send call; 0 waits forever.
    virtual void set_recv_timeout(double seconds) = 0;
    virtual void set_send_timeout(double seconds) = 0;
};

}  // namespace orvane
