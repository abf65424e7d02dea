// Fuzzes the viewer's reading of the agent's answer after authentication
// (MSG_INFO): the session info that admits it, or the rejection, which may
// also come instead of the nonce. No JSON value deeper than parse_json
// allows comes out; an admission read and written again reads the same,
// and a rejection reads the same text whichever way it arrives and after
// the agent's own writer has written it again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "orvane/protocol.h"

namespace {

int depth(const orvane::json& value) {
    int deepest = 0;
    if (value.is_structured())
        for (const auto& child : value) deepest = std::max(deepest, depth(child));
    return value.is_structured() ? deepest + 1 : 0;
}

// The rejection text, or nothing for an admission.
std::optional<std::string> rejection_of(const orvane::json& reply, orvane::SessionInfo* info = nullptr) {
    try {
        const orvane::SessionInfo read = orvane::parse_session_info(reply, "dialled.example");
        if (info) *info = read;
        return std::nullopt;
    } catch (const orvane::ConnectionError& e) {
        return std::string(e.what());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvane::json reply;
    try {
        reply = orvane::parse_json(data, size);
    } catch (const orvane::ValueError&) {
        return 0;
    }
    if (depth(reply) > 100) __builtin_trap();

    orvane::SessionInfo info;
    const std::optional<std::string> rejected = rejection_of(reply, &info);
    if (rejected) {
        try {
            orvane::expect_nonce(orvane::Message{orvane::MSG_INFO, orvane::Bytes(data, data + size)});
            __builtin_trap();
        } catch (const orvane::ConnectionError& e) {
            if (e.what() != *rejected) __builtin_trap();
        }
        if (rejection_of(orvane::rejection_json(*rejected)) != rejected) __builtin_trap();
        return 0;
    }
    if (info.w < 1 || info.w > 65535 || info.h < 1 || info.h > 65535) __builtin_trap();
    orvane::SessionInfo again;
    const auto text = orvane::to_json(orvane::session_info_json(info));
    if (rejection_of(orvane::parse_json(text), &again)) __builtin_trap();
    if (again.w != info.w || again.h != info.h || again.name != info.name || again.ticket != info.ticket ||
        again.features != info.features || again.monitors != info.monitors)
        __builtin_trap();
    return 0;
}
