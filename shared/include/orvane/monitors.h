// The monitors extension's wire forms, shared by agent and viewer.
//
//   session info  "monitors": [monitor, ...]           with feature "monitors"
//   viewer → agent  settings "monitor": index | "all"  (the viewer takes part from then on)
//   agent → viewer  MSG_MONITORS      {"monitors": [monitor, ...]}   the list changed
//   agent → viewer  MSG_MONITOR_SHOWN {"monitor": index | "all", "x", "y", "w", "h"[, "notice"]}
//                   what the pictures show from the next picture on
//
// monitor: {"i": index, "x", "y", "w", "h", "primary": bool, "name": text},
// positions in pixels of the virtual screen (they may be negative).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/json_text.h"

namespace orvane {

inline constexpr const char* FEATURE_MONITORS = "monitors";
inline constexpr std::uint8_t MSG_MONITORS = 14;
inline constexpr std::uint8_t MSG_MONITOR_SHOWN = 15;

// What a reader accepts from the wire.
inline constexpr std::size_t MAX_MONITORS = 32;
inline constexpr std::size_t MAX_MONITOR_NAME = 64;    // code points kept of a name
inline constexpr int MAX_MONITOR_COORD = 1 << 20;      // |x|, |y|
inline constexpr int MAX_MONITOR_SIDE = 65535;

struct MonitorEntry {
    int index = 0;
    int x = 0, y = 0, w = 0, h = 0;
    bool primary = false;
    std::string name;
    bool operator==(const MonitorEntry&) const = default;
};

// What the settings' "monitor" asks to see.
struct MonitorChoice {
    bool all = false;  // the bounding box of every monitor
    int index = 0;     // otherwise this monitor of the list
    bool operator==(const MonitorChoice&) const = default;
};

// What the agent reports it shows.
struct MonitorShown {
    MonitorChoice choice;
    int x = 0, y = 0, w = 0, h = 0;
    std::string notice;  // empty unless the agent had to choose for the viewer
};

json monitors_json(const std::vector<MonitorEntry>& monitors);
// Entries that are not objects with whole numbers in range are skipped, at
// most MAX_MONITORS are read, names are cut; a non-array is an empty list.
std::vector<MonitorEntry> parse_monitors(const json& list);

// The settings member: a whole number 0..MAX_MONITORS-1 or "all"; nullopt
// when it is missing or anything else.
json monitor_choice_json(const MonitorChoice& choice);
std::optional<MonitorChoice> parse_monitor_choice(const json& settings);

json monitor_shown_json(const MonitorShown& shown);
// nullopt unless the object holds a choice and a rectangle in range.
std::optional<MonitorShown> parse_monitor_shown(const json& body);

// The smallest rectangle holding every monitor (all zero for none).
struct MonitorBox {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const MonitorBox&) const = default;
};
MonitorBox bounding_box(const std::vector<MonitorEntry>& monitors);

}  // namespace orvane
