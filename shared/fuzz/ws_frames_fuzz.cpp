// Fuzzes the WebSocket client on bytes from a relay: frames of every form,
// fragments, pings and closes, until the bytes run out. Whatever arrives
// ends in messages or an error for this connection, never a crash.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_support.h"
#include "orvane/wsrelay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvane::WebSocket ws(std::make_unique<orvane::fuzz::ReplayStream>(data, size), {});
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
