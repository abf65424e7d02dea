// Fuzzes what the relay reads from strangers: a TCP relay request, and a web
// request's target with its query decoded and checked as the fronts do (the
// device ID, the LAN list) and written back out as JSON, and a proxy's
// X-Forwarded-For value. Any bytes give a
// request or a refusal, never a crash or an exception.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orvane/json_text.h"
#include "orvane/relay/request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::relay;
    const auto request = parse_relay_request(data, size);
    if (const auto* r = std::get_if<RelayRequest>(&request))
        if (r->role != "agent" && r->role != "viewer" && r->role != "agent_data") __builtin_trap();

    const auto target = parse_target(std::string_view(reinterpret_cast<const char*>(data), size));
    if (target.path.size() > size) __builtin_trap();
    for (const auto& [name, value] : target.query) {
        if (valid_device_id(value) && value.find_first_not_of("0123456789") != std::string::npos) __builtin_trap();
        const auto lan = parse_lan_list(value);
        if (lan.size() > 8) __builtin_trap();
        for (const auto& entry : lan)
            if (entry.size() > 21) __builtin_trap();  // "255.255.255.255:65535"
        orvane::to_json(orvane::json{{name, value}, {"lan", lan}});  // must not throw on any bytes
    }
    // A proxy's X-Forwarded-For value: an address or nothing, never longer.
    const auto forwarded = forwarded_address(std::string_view(reinterpret_cast<const char*>(data), size));
    if (forwarded && forwarded->size() > 45) __builtin_trap();
    return 0;
}
