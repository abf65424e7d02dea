// Fuzzes the dispatch of one MSG_INPUT payload as the session runner does
// it: JSON parsing, settings, acknowledgements and input injection into the
// recording fake platform. Malformed events may only raise ValueError.
#include <cstddef>
#include <cstdint>

#include "fake_platform.h"
#include "orvane/agent/input.h"
#include "orvane/agent/session.h"
#include "orvane/protocol.h"

namespace {

orvane::platform::fake::FakePlatform& fake() {
    static orvane::platform::fake::FakePlatform platform = [] {
        orvane::platform::fake::FakePlatform p;
        p.install();
        return p;
    }();
    return platform;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fake();
    static orvane::agent::Flow flow;
    const orvane::platform::MonitorRect mon{0, 0, 1920, 1080};
    try {
        const orvane::json event = orvane::parse_json(data, size);
        if (!event.is_object()) return 0;
        switch (orvane::input_kind(event)) {
            case orvane::InputKind::settings: {
                orvane::agent::StreamSettings s;
                orvane::agent::apply_settings(s, event);
                if (s.quality < 10 || s.quality > 95 || s.fps < 1 || s.fps > 30 || !(s.scale >= 0.25) ||
                    !(s.scale <= 1.0))
                    __builtin_trap();
                break;
            }
            case orvane::InputKind::ack:
                orvane::agent::acknowledge(flow);
                if (flow.settings.inflight < 0) __builtin_trap();
                break;
            default:
                orvane::agent::handle_input(event, mon);
        }
    } catch (const orvane::ValueError&) {
    }
    if (fake().input->calls().size() > 100000) fake().input->clear();
    return 0;
}
