#include "orvane/agent/monitor_view.h"

#include <algorithm>

namespace orvane::agent {

namespace {

using platform::Monitor;
using platform::MonitorRect;

std::string monitor_label(const Monitor& m) {
    std::string text = "monitor " + std::to_string(m.id + 1);
    if (!m.name.empty()) text += " (" + m.name + ")";
    return text;
}

ShownArea show_one_monitor(const Monitor& m) { return {MonitorChoice{false, m.id}, m.rect, m.name, {}}; }

ShownArea show_all_monitors(const std::vector<Monitor>& monitors) {
    const MonitorBox box = bounding_box(monitor_entries(monitors));
    return {MonitorChoice{true, 0}, MonitorRect{box.x, box.y, box.w, box.h}, {}, {}};
}

ShownArea primary_instead(const std::vector<Monitor>& monitors, const std::string& why) {
    ShownArea area = show_one_monitor(*platform::primary_of(monitors));
    area.notice = why + "; showing the primary monitor";
    return area;
}

}  // namespace

std::vector<MonitorEntry> monitor_entries(const std::vector<Monitor>& monitors) {
    std::vector<MonitorEntry> entries;
    for (const Monitor& m : monitors)
        entries.push_back({m.id, m.rect.left, m.rect.top, m.rect.width, m.rect.height, m.primary, m.name});
    return entries;
}

std::optional<ShownArea> choose_area(const std::vector<Monitor>& monitors, const MonitorChoice& choice) {
    if (monitors.empty()) return std::nullopt;
    if (choice.all) return show_all_monitors(monitors);
    if (choice.index >= 0 && static_cast<std::size_t>(choice.index) < monitors.size())
        return show_one_monitor(monitors[static_cast<std::size_t>(choice.index)]);
    return primary_instead(monitors, "there is no monitor " + std::to_string(choice.index + 1));
}

std::optional<ShownArea> follow_area(const std::vector<Monitor>& monitors, const ShownArea& was) {
    if (monitors.empty()) return std::nullopt;
    if (was.choice.all) return show_all_monitors(monitors);
    const auto same = std::find_if(monitors.begin(), monitors.end(), [&](const Monitor& m) {
        return was.name.empty() ? m.id == was.choice.index && m.name.empty() : m.name == was.name;
    });
    if (same != monitors.end()) return show_one_monitor(*same);
    Monitor gone{was.choice.index, was.rect, false, was.name};
    return primary_instead(monitors, monitor_label(gone) + " was disconnected");
}

MonitorShown shown_message(const ShownArea& area) {
    return {area.choice, area.rect.left, area.rect.top, area.rect.width, area.rect.height, area.notice};
}

}  // namespace orvane::agent
