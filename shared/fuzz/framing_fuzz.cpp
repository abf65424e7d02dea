// Fuzzes the framing that every message between viewer, agent and TCP relay
// passes through: recv_msg over a stream that delivers the bytes in small
// pieces, with the full limit and with a low one for untrusted peers. Each
// message read must be exactly the bytes it came from, sent again, and the
// reading must end in "connection closed" or "message too large" exactly
// where the bytes say so, the latter before any payload byte is read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"

namespace {

void check_framing(const std::uint8_t* data, std::size_t size, std::uint32_t limit) {
    orvane::fuzz::ReplayStream in(data, size);
    std::size_t at = 0;  // where the next message starts
    for (;;) {
        orvane::Message msg;
        try {
            msg = orvane::recv_msg(in, limit);
        } catch (const orvane::ConnectionError& e) {
            const std::string why = e.what();
            const std::size_t left = size - at;
            if (left < orvane::HEADER_SIZE) {
                if (why != orvane::ERR_CONNECTION_CLOSED) __builtin_trap();
                return;
            }
            const std::uint8_t* h = data + at;
            const std::uint32_t len = (std::uint32_t{h[1]} << 24) | (std::uint32_t{h[2]} << 16) |
                                      (std::uint32_t{h[3]} << 8) | std::uint32_t{h[4]};
            if (len > std::min(limit, orvane::MAX_MSG)) {
                if (why != orvane::ERR_MESSAGE_TOO_LARGE || in.consumed() != at + orvane::HEADER_SIZE)
                    __builtin_trap();
            } else if (why != orvane::ERR_CONNECTION_CLOSED || left >= orvane::HEADER_SIZE + len) {
                __builtin_trap();
            }
            return;
        }
        orvane::fuzz::CaptureStream out;
        orvane::send_msg(out, msg.type, msg.payload);
        const orvane::Bytes again = out.sent();
        if (again.size() > size - at || !std::equal(again.begin(), again.end(), data + at)) __builtin_trap();
        at += again.size();
        if (in.consumed() != at) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_framing(data, size, orvane::MAX_MSG);
    check_framing(data, size, 300);
    return 0;
}
