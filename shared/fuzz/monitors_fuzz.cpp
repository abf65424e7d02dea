// Fuzzes the viewer's reading of the monitors extension's messages (the
// list, in MSG_MONITORS and the session info, and MSG_MONITOR_SHOWN) and
// the agent's reading of the settings' "monitor": whatever arrives, what
// comes out is within bounds and reads the same once written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "orvane/monitors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvane::json body;
    try {
        body = orvane::parse_json(data, size);
    } catch (const orvane::ValueError&) {
        return 0;
    }
    const auto list = orvane::parse_monitors(body.is_object() && body.contains("monitors") ? body["monitors"] : body);
    if (list.size() > orvane::MAX_MONITORS) __builtin_trap();
    for (const auto& m : list)
        if (m.w < 1 || m.h < 1 || m.w > orvane::MAX_MONITOR_SIDE || m.h > orvane::MAX_MONITOR_SIDE ||
            std::abs(m.x) > orvane::MAX_MONITOR_COORD || std::abs(m.y) > orvane::MAX_MONITOR_COORD)
            __builtin_trap();
    if (orvane::parse_monitors(orvane::parse_json(orvane::to_json(orvane::monitors_json(list)))) != list)
        __builtin_trap();
    const auto box = orvane::bounding_box(list);
    if (!list.empty() && (box.w < 1 || box.h < 1)) __builtin_trap();

    if (const auto shown = orvane::parse_monitor_shown(body)) {
        const auto again = orvane::parse_monitor_shown(orvane::parse_json(orvane::to_json(orvane::monitor_shown_json(*shown))));
        if (!again || again->choice != shown->choice || again->x != shown->x || again->w != shown->w ||
            again->notice != shown->notice)
            __builtin_trap();
    }
    if (const auto choice = orvane::parse_monitor_choice(body))
        if (!choice->all && (choice->index < 0 || choice->index >= static_cast<int>(orvane::MAX_MONITORS)))
            __builtin_trap();
    return 0;
}
