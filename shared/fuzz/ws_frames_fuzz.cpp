// Fuzzes the WebSocket client on bytes from a relay: frames of every form,
// fragments, pings and closes, until the bytes run out. Whatever arrives
// ends in messages or an error for this connection, never a crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "orvane/wsrelay.h"

namespace {

// Hands out the fuzz input, then the end of the stream; swallows sends.
class ReplayStream : public orvane::Stream {
public:
    ReplayStream(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
    void send_all(const std::uint8_t*, std::size_t) override {}
    std::size_t recv_some(std::uint8_t* out, std::size_t size) override {
        const std::size_t n = std::min(size, left_);
        std::copy(data_, data_ + n, out);
        data_ += n;
        left_ -= n;
        return n;
    }
    void close() override {}
    void set_recv_timeout(double) override {}
    void set_send_timeout(double) override {}

private:
    const std::uint8_t* data_;
    std::size_t left_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvane::WebSocket ws(std::make_unique<ReplayStream>(data, size), {});
    try {
        for (;;) ws.recv();
    } catch (const orvane::Error&) {
    }
    try {
        orvane::parse_ws_url(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const orvane::Error&) {
    }
    return 0;
}
