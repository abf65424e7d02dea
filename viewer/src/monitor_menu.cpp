#include "orvane/viewer/monitor_menu.h"

#include <algorithm>
#include <cmath>

namespace orvane::viewer {

std::vector<MonitorItem> monitor_items(const std::vector<MonitorEntry>& monitors) {
    std::vector<MonitorItem> items;
    for (const MonitorEntry& m : monitors) {
        std::string label = std::to_string(m.index + 1);
        if (!m.name.empty()) label += " " + m.name;
        if (m.primary) label += " (primary)";
        items.push_back({label, MonitorChoice{false, m.index}});
    }
    if (monitors.size() > 1) items.push_back({"All", MonitorChoice{true, 0}});
    return items;
}

std::optional<int> item_of(const std::vector<MonitorItem>& items, const MonitorChoice& choice) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].choice == choice) return static_cast<int>(i);
    return std::nullopt;
}

int step_item(int current, int step, int count) {
    if (count <= 0) return 0;
    return ((current + step) % count + count) % count;
}

namespace {

// The gaps of one row band [top, bottom) of the area: the spans no monitor
// crossing the band covers.
void band_gaps(const std::vector<MonitorEntry>& monitors, const MonitorShown& area, long long top, long long bottom,
               std::vector<std::pair<long long, long long>>& out) {
    std::vector<std::pair<long long, long long>> covered;
    for (const MonitorEntry& m : monitors)
        if (m.y <= top && m.y + m.h >= bottom) covered.emplace_back(m.x, static_cast<long long>(m.x) + m.w);
    std::sort(covered.begin(), covered.end());
    long long at = area.x;
    for (const auto& [from, to] : covered) {
        if (from > at) out.emplace_back(at, std::min<long long>(from, area.x + area.w));
        at = std::max(at, to);
    }
    if (at < area.x + area.w) out.emplace_back(at, area.x + area.w);
}

}  // namespace

std::vector<GapRect> monitor_gaps(const std::vector<MonitorEntry>& monitors, const MonitorShown& shown,
                                  int picture_w, int picture_h) {
    std::vector<GapRect> gaps;
    if (!shown.choice.all || monitors.empty() || shown.w <= 0 || shown.h <= 0 || picture_w <= 0 || picture_h <= 0)
        return gaps;
    // Every monitor edge cuts the area into bands; within a band the
    // monitors that cross it are the same all the way down.
    std::vector<long long> edges = {shown.y, static_cast<long long>(shown.y) + shown.h};
    for (const MonitorEntry& m : monitors)
        for (const long long e : {static_cast<long long>(m.y), static_cast<long long>(m.y) + m.h})
            if (e > shown.y && e < shown.y + shown.h) edges.push_back(e);
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    const double sx = static_cast<double>(picture_w) / shown.w, sy = static_cast<double>(picture_h) / shown.h;
    auto px = [&](long long v) { return static_cast<int>(std::lround((v - shown.x) * sx)); };
    auto py = [&](long long v) { return static_cast<int>(std::lround((v - shown.y) * sy)); };
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        std::vector<std::pair<long long, long long>> spans;
        band_gaps(monitors, shown, edges[i], edges[i + 1], spans);
        for (const auto& [from, to] : spans) {
            const GapRect g{px(from), py(edges[i]), px(to) - px(from), py(edges[i + 1]) - py(edges[i])};
            if (g.w > 0 && g.h > 0) gaps.push_back(g);
        }
    }
    return gaps;
}

std::string choice_text(const MonitorChoice& choice) { return choice.all ? "all" : std::to_string(choice.index); }

std::optional<MonitorChoice> choice_from_text(const std::string& text) {
    if (text == "all") return MonitorChoice{true, 0};
    if (text.empty() || text.size() > 2 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int index = std::stoi(text);
    if (index >= static_cast<int>(MAX_MONITORS)) return std::nullopt;
    return MonitorChoice{false, index};
}

}  // namespace orvane::viewer
