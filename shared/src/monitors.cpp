#include "orvane/monitors.h"

#include <algorithm>
#include <climits>

#include "orvane/utf8.h"

namespace orvane {

namespace {

// A whole number within [low, high] under `key`, else nullopt.
std::optional<int> monitor_whole_in(const json& body, const char* key, long long low, long long high) {
    const auto v = body.find(key);
    if (v == body.end() || !v->is_number_integer()) return std::nullopt;
    const long long n = v->is_number_unsigned() ? static_cast<long long>(std::min<std::uint64_t>(
                                                      v->get<std::uint64_t>(), static_cast<std::uint64_t>(LLONG_MAX)))
                                                : v->get<long long>();
    if (n < low || n > high) return std::nullopt;
    return static_cast<int>(n);
}

struct WireRect {
    int x, y, w, h;
};

std::optional<WireRect> wire_rect_of(const json& body) {
    const auto x = monitor_whole_in(body, "x", -MAX_MONITOR_COORD, MAX_MONITOR_COORD);
    const auto y = monitor_whole_in(body, "y", -MAX_MONITOR_COORD, MAX_MONITOR_COORD);
    const auto w = monitor_whole_in(body, "w", 1, MAX_MONITOR_SIDE);
    const auto h = monitor_whole_in(body, "h", 1, MAX_MONITOR_SIDE);
    if (!x || !y || !w || !h) return std::nullopt;
    return WireRect{*x, *y, *w, *h};
}

std::optional<MonitorChoice> wire_choice_of(const json& value) {
    if (value.is_string() && value.get_ref<const std::string&>() == "all") return MonitorChoice{true, 0};
    if (!value.is_number_integer()) return std::nullopt;
    const json holder = {{"i", value}};
    const auto index = monitor_whole_in(holder, "i", 0, MAX_MONITORS - 1);
    if (!index) return std::nullopt;
    return MonitorChoice{false, *index};
}

}  // namespace

json monitors_json(const std::vector<MonitorEntry>& monitors) {
    json list = json::array();
    for (const MonitorEntry& m : monitors)
        list.push_back(json{{"i", m.index}, {"x", m.x}, {"y", m.y}, {"w", m.w}, {"h", m.h},
                            {"primary", m.primary}, {"name", m.name}});
    return list;
}

std::vector<MonitorEntry> parse_monitors(const json& list) {
    std::vector<MonitorEntry> monitors;
    if (!list.is_array()) return monitors;
    for (const json& item : list) {
        if (monitors.size() == MAX_MONITORS) break;
        if (!item.is_object()) continue;
        const auto index = monitor_whole_in(item, "i", 0, MAX_MONITORS - 1);
        const auto rect = wire_rect_of(item);
        if (!index || !rect) continue;
        MonitorEntry m{*index, rect->x, rect->y, rect->w, rect->h, false, {}};
        const auto primary = item.find("primary");
        m.primary = primary != item.end() && primary->is_boolean() && primary->get<bool>();
        const auto name = item.find("name");
        if (name != item.end() && name->is_string())
            m.name = utf8_prefix(utf8_sanitize(name->get_ref<const std::string&>()), MAX_MONITOR_NAME);
        monitors.push_back(std::move(m));
    }
    return monitors;
}

json monitor_choice_json(const MonitorChoice& choice) {
    return choice.all ? json("all") : json(choice.index);
}

std::optional<MonitorChoice> parse_monitor_choice(const json& settings) {
    if (!settings.is_object()) return std::nullopt;
    const auto v = settings.find("monitor");
    if (v == settings.end()) return std::nullopt;
    return wire_choice_of(*v);
}

json monitor_shown_json(const MonitorShown& shown) {
    json body = {{"monitor", monitor_choice_json(shown.choice)},
                 {"x", shown.x}, {"y", shown.y}, {"w", shown.w}, {"h", shown.h}};
    if (!shown.notice.empty()) body["notice"] = shown.notice;
    return body;
}

std::optional<MonitorShown> parse_monitor_shown(const json& body) {
    if (!body.is_object()) return std::nullopt;
    const auto choice = parse_monitor_choice(body);
    const auto rect = wire_rect_of(body);
    if (!choice || !rect) return std::nullopt;
    MonitorShown shown{*choice, rect->x, rect->y, rect->w, rect->h, {}};
    const auto notice = body.find("notice");
    if (notice != body.end() && notice->is_string())
        shown.notice = utf8_prefix(utf8_sanitize(notice->get_ref<const std::string&>()), 200);
    return shown;
}

MonitorBox bounding_box(const std::vector<MonitorEntry>& monitors) {
    if (monitors.empty()) return {};
    long long left = LLONG_MAX, top = LLONG_MAX, right = LLONG_MIN, bottom = LLONG_MIN;
    for (const MonitorEntry& m : monitors) {
        left = std::min<long long>(left, m.x);
        top = std::min<long long>(top, m.y);
        right = std::max<long long>(right, static_cast<long long>(m.x) + m.w);
        bottom = std::max<long long>(bottom, static_cast<long long>(m.y) + m.h);
    }
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
            static_cast<int>(bottom - top)};
}

}  // namespace orvane
