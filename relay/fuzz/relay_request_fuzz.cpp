// Fuzzes the relay's reading of a TCP relay request and of a web request's
// target: any bytes give a request or a refusal text, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orvane/relay/request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto request = orvane::relay::parse_relay_request(data, size);
    if (const auto* r = std::get_if<orvane::relay::RelayRequest>(&request))
        if (r->role != "agent" && r->role != "viewer" && r->role != "agent_data") __builtin_trap();
    const auto target = orvane::relay::parse_target(std::string_view(reinterpret_cast<const char*>(data), size));
    if (target.path.size() > size) __builtin_trap();
    return 0;
}
