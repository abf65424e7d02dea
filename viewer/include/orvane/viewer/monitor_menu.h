// The session window's monitor choice, apart from its widgets: the items
// of the toolbar's box (1, 2, ..., All, the primary marked), stepping
// through them, the gaps between monitors in the picture of all of them,
// and the choice as the recent list keeps it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "orvane/monitors.h"

namespace orvane::viewer {

// One item per monitor in list order ("1", "2 (primary)", with the name
// when there is one), then "All" when there is more than one monitor.
struct MonitorItem {
    std::string label;
    MonitorChoice choice;
};
std::vector<MonitorItem> monitor_items(const std::vector<MonitorEntry>& monitors);

// The place of `choice` among the items; nullopt when it is not there.
std::optional<int> item_of(const std::vector<MonitorItem>& items, const MonitorChoice& choice);

// The item `step` places after `current` (negative: before), wrapping round.
int step_item(int current, int step, int count);

// Rectangles of a picture of `shown` (the agent's area, w × h pixels)
// drawn at picture_w × picture_h that no monitor covers, in picture pixels.
struct GapRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const GapRect&) const = default;
};
std::vector<GapRect> monitor_gaps(const std::vector<MonitorEntry>& monitors, const MonitorShown& shown,
                                  int picture_w, int picture_h);

// The recent list's form of a choice: "all" or the index as text.
std::string choice_text(const MonitorChoice& choice);
std::optional<MonitorChoice> choice_from_text(const std::string& text);

}  // namespace orvane::viewer
