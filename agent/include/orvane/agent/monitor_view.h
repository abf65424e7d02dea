// Which rectangle of the virtual screen the pictures show, once a viewer
// takes part in the monitors extension (its settings carry "monitor"):
// one monitor of the capturer's list, or the bounding box of all of them.
// Pure functions of the list; the frame source applies their answers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "orvane/monitors.h"
#include "orvane/platform/screen.h"

namespace orvane::agent {

// What is shown and why. `index` is the monitor's place in the list
// (meaningless for "all"); `name` tells it apart after the list changed.
struct ShownArea {
    MonitorChoice choice;
    platform::MonitorRect rect;
    std::string name;
    std::string notice;  // set when the viewer's choice could not be honoured
    bool operator==(const ShownArea&) const = default;
};

std::vector<MonitorEntry> monitor_entries(const std::vector<platform::Monitor>& monitors);

// The area for a choice the viewer just made: the monitor at that index,
// or all of them; the primary, with a notice, for an index not in the list.
// nullopt for an empty list.
std::optional<ShownArea> choose_area(const std::vector<platform::Monitor>& monitors, const MonitorChoice& choice);

// The area after the list changed under `was`: the same monitor (found by
// its name, or at its index when it has none) wherever it is now; the
// bounding box again for "all"; the primary, with a notice, when the shown
// monitor is gone. nullopt for an empty list.
std::optional<ShownArea> follow_area(const std::vector<platform::Monitor>& monitors, const ShownArea& was);

MonitorShown shown_message(const ShownArea& area);

}  // namespace orvane::agent
