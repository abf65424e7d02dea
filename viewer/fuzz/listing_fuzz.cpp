// Fuzzes the remote file browser's reading of a directory listing (the body
// of an 'L' file message) as the viewer takes it: the receiver hands the
// object back, the browser shows its label and a row per item, and "Up",
// opening and downloading read the paths in it. Going up always reaches
// the top list, from the listing's folder and from every folder in it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/viewer/browser_logic.h"
#include "orvane/xfer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvane::Bytes payload{static_cast<std::uint8_t>(orvane::FILE_LISTING)};
    payload.insert(payload.end(), data, data + size);
    // A listing never touches the download folder.
    orvane::FileReceiver rx([]() -> std::filesystem::path { __builtin_trap(); });
    std::optional<std::pair<std::string, orvane::json>> taken;
    try {
        taken = rx.handle(payload);
    } catch (const orvane::ValueError&) {
        return 0;
    }
    if (!taken || taken->first != "L") __builtin_trap();

    // "Up" from any folder the browser can show: each step is shorter, so
    // going up always ends at the top list.
    const auto climb = [](std::string path) {
        while (!path.empty()) {
            std::string parent = orvane::viewer::parent_path(path);
            if (parent.size() >= path.size()) __builtin_trap();
            path = std::move(parent);
        }
    };

    const orvane::json& body = taken->second;
    const orvane::json path = body.value("path", orvane::json());
    const orvane::json items = body.value("items", orvane::json());
    orvane::viewer::browser_label(body);
    climb(path.is_string() ? path.get<std::string>() : std::string());
    if (!items.is_array()) return 0;

    std::vector<int> rows = {-1};  // rows outside the list are never taken
    for (std::size_t i = 0; i < items.size(); ++i) {
        orvane::viewer::browser_row(items[i]);
        if (orvane::viewer::is_folder(items[i])) climb(orvane::viewer::item_path(items[i]));
        rows.push_back(static_cast<int>(i));
    }
    rows.push_back(static_cast<int>(items.size()));
    orvane::viewer::download_paths(items, rows);
    return 0;
}
