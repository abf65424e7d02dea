// Fuzzes what agent and viewer read from a relay: over a TCP relay, framed
// JSON messages (the answer to a registration or a join, then the commands
// a registered agent receives); over a WebSocket relay, the same JSON in
// frames; and the LAN addresses of a lookup answer. Each reader either
// reads or fails with an orvane::Error, as the loops around them expect.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_support.h"
#include "orvane/relay_client.h"
#include "orvane/wsrelay.h"

namespace {

// The first message answers the registration or join; once accepted, every
// later one is a command. A message that is not an object is skipped on a
// TCP relay and ends a WebSocket registration.
template <class Next>
void read_relay(Next&& next, bool non_object_ends) {
    try {
        if (!orvane::parse_relay_reply(next()).ok) return;
        for (;;)
            if (!orvane::parse_relay_command(next()) && non_object_ends) return;
    } catch (const orvane::Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvane::fuzz::ReplayStream tcp(data, size);
    read_relay([&] { return orvane::recv_json(tcp).second; }, false);

    orvane::WebSocket ws(std::make_unique<orvane::fuzz::ReplayStream>(data, size), {});
    read_relay([&] { return ws.recv_json(); }, true);

    try {
        orvane::lan_addresses(orvane::parse_json(data, size));
    } catch (const orvane::ValueError&) {
    }
    return 0;
}
