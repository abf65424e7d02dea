#include "orvane/agent/session.h"
#include "orvane/sys_socket.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "orvane/agent/files.h"
#include "orvane/agent/frame_source.h"
#include "orvane/agent/input.h"
#include "orvane/agent/lockout.h"
#include "orvane/agent/monitor_view.h"
#include "orvane/agent/session_dispatch.h"
#include "orvane/agent/streaming.h"
#include "orvane/agent/workers.h"
#include "orvane/agent/xfer_service.h"
#include "orvane/platform/platform.h"
#include "orvane/protocol.h"

namespace orvane::agent {

namespace {

// Everything the session's threads share.
struct SessionShared {
    std::shared_ptr<LockedConn> conn;
    Flow flow;
    StopEvent stop;
};

// Ends the session's threads on every way out of run_session: stop set,
// the streaming thread woken, and the connection closed so that a send
// one of them is blocked in fails. They are joined after it.
class SessionEnd {
public:
    explicit SessionEnd(SessionShared& s) : s_(s) {}
    ~SessionEnd() {
        s_.stop.set();
        {
            std::lock_guard lock(s_.flow.mutex);
            s_.flow.cv.notify_all();
        }
        try {
            s_.conn->close();
        } catch (...) {
        }
    }
    SessionEnd(const SessionEnd&) = delete;
    SessionEnd& operator=(const SessionEnd&) = delete;

private:
    SessionShared& s_;
};

double number_or(const json& event, const char* key, double fallback) {
    const auto it = event.find(key);
    if (it == event.end()) return fallback;
    if (!it->is_number()) throw ValueError(std::string("settings: \"") + key + "\" is not a number");
    return it->get<double>();
}

int whole_or(const json& event, const char* key, int fallback) {
    const double v = std::trunc(number_or(event, key, fallback));
    return static_cast<int>(std::clamp(v, -1e9, 1e9));
}

// JSON "truthiness": false, 0, "", null, empty array/object are false.
bool truthy(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return false;
}

void dispatch_input(const json& event, Flow& flow, AgentXfer& xfer, const platform::MonitorRect& mon) {
    if (!event.is_object()) throw ValueError("input event is not a JSON object");
    switch (input_kind(event)) {
        case InputKind::ack:
            acknowledge(flow);
            break;
        case InputKind::ls: {
            const auto path = event.find("path");
            xfer.list(path == event.end() ? "" : as_text(*path));
            break;
        }
        case InputKind::get: {
            std::vector<std::string> paths;
            const auto list = event.find("paths");
            if (list != event.end() && list->is_array()) {
                for (const auto& p : *list) {
                    if (paths.size() == MAX_GET_PATHS) break;
                    paths.push_back(as_text(p));
                }
            }
            xfer.get(std::move(paths));
            break;
        }
        case InputKind::settings: {
            std::lock_guard lock(flow.mutex);
            apply_settings(flow.settings, event);
            break;
        }
        case InputKind::key_frame: {
            std::lock_guard lock(flow.mutex);
            flow.settings.need_key = true;
            break;
        }
        default: {
            platform::MonitorRect shown = mon;
            {
                std::lock_guard lock(flow.mutex);
                if (flow.settings.shown) shown = *flow.settings.shown;
            }
            handle_input(*flow.platform, event, shown);
        }
    }
}

void receive_loop(Stream& conn, SessionShared& s, AgentXfer& xfer, const platform::MonitorRect& mon,
                  const Keep& keep, const SessionClock& clock) {
    double next_keep = clock() + KEEP_EVERY;
    while (!s.stop.is_set()) {
        const Message msg = recv_msg(conn);
        if (keep && clock() > next_keep) {
            next_keep = clock() + KEEP_EVERY;
            keep(false);
        }
        dispatch_message(msg, s.flow, xfer, mon);
    }
}

}  // namespace

void dispatch_message(const Message& msg, Flow& flow, AgentXfer& xfer, const platform::MonitorRect& mon) {
    switch (msg.type) {
        case MSG_INPUT:
            dispatch_input(parse_json(msg.payload.data(), msg.payload.size()), flow, xfer, mon);
            break;
        case MSG_CLIP:
            xfer.on_clip(msg.payload);
            break;
        case MSG_FILE:
            xfer.receive(msg.payload);
            break;
        default:
            break;
    }
}

void acknowledge(Flow& flow) {
    std::lock_guard lock(flow.mutex);
    flow.settings.inflight = std::max(0, flow.settings.inflight - 1);
    flow.cv.notify_all();
}

std::string host_name() { return sys::host_name(); }

void apply_settings(StreamSettings& settings, const json& event) {
    const auto sharp = event.find("sharp");
    settings.sub = (sharp == event.end() || truthy(*sharp)) ? 0 : 2;
    settings.quality = std::clamp(whole_or(event, "quality", 60), 10, 95);
    settings.scale = std::clamp(number_or(event, "scale", 1.0), 0.25, 1.0);
    settings.fps = std::clamp(whole_or(event, "fps", 12), 1, 30);
    const auto codec = event.find("codec");
    settings.codec = codec != event.end() && codec->is_string() ? parse_codec(codec->get_ref<const std::string&>())
                                                                 : Codec::jpeg;
    const auto video_rects = event.find(SETTING_VIDEO_RECTS);
    settings.video_rects = video_rects != event.end() && truthy(*video_rects);
    settings.monitor = parse_monitor_choice(event);
}

void run_session(platform::Platform& platform, const std::shared_ptr<Stream>& conn, const json& extra,
                 const Keep& keep, const SessionClock& clock) {
    const ScreenLayout layout = screen_layout(platform);
    const platform::MonitorRect mon = layout.primary;

    nlohmann::ordered_json info = {{"ok", true}, {"w", mon.width}, {"h", mon.height}, {"name", host_name()}};
    for (const auto& [key, value] : extra.items()) info[key] = value;
    auto shared = std::make_shared<SessionShared>();
    shared->flow.platform = &platform;
    shared->conn = std::make_shared<LockedConn>(conn);
    std::vector<std::string> features = {FEATURE_CLIP, FEATURE_FILES};
    for (const std::string& codec : encodable_codec_features()) features.push_back(codec);
    if (can_encode(Codec::h264)) features.emplace_back(FEATURE_VIDEO_RECTS);
    if (layout.choosable) features.emplace_back(FEATURE_MONITORS);
    info["features"] = features;
    if (layout.choosable) info["monitors"] = monitors_json(monitor_entries(layout.monitors));
    send_msg(*shared->conn, MSG_INFO, to_json(info));

    release_modifiers(platform);
    AgentXfer xfer(platform, shared->conn);
    std::jthread streaming([shared] {
        const WorkerToken running;
        stream(*shared->conn, shared->stop, shared->flow);
    });
    const SessionEnd end(*shared);

    try {
        receive_loop(*shared->conn, *shared, xfer, mon, keep, clock);
    } catch (const ConnectionClosed&) {
        // The viewer hung up: the usual end, nothing to report.
    } catch (const std::exception& e) {
        // Socket errors and malformed messages end the session the same
        // way; the reason is worth a line.
        log("session ended: " + std::string(e.what()));
    }

    xfer.close();
    shared->stop.set();
    if (keep) keep(true);
    {
        std::lock_guard lock(shared->flow.mutex);
        shared->flow.cv.notify_all();
    }
    try {
        release_modifiers(platform);
    } catch (...) {
    }
}  // `end` closes the connection, then the streaming thread and xfer's threads are joined

}  // namespace orvane::agent
