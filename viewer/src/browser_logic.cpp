#include "orvane/viewer/browser_logic.h"

#include "orvane/human_size.h"
#include "orvane/utf8.h"

namespace orvane::viewer {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::string strip_trailing_separators(std::string path) {
    while (!path.empty() && is_separator(path.back())) path.pop_back();
    return path;
}

std::string text_of(const json& item, const char* key) {
    const auto it = item.find(key);
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool is_folder(const json& item) {
    const auto it = item.find("d");
    return it != item.end() && it->is_boolean() && it->get<bool>();
}

std::string item_path(const json& item) { return text_of(item, "p"); }

std::string browser_row(const json& item) {
    const std::string name = printable_name(text_of(item, "n"));
    if (is_folder(item)) return "[ " + name + " ]";
    std::uint64_t size = 0;
    if (const auto s = item.find("s"); s != item.end() && s->is_number_unsigned()) size = s->get<std::uint64_t>();
    return name + "      " + human(size);
}

std::string browser_label(const json& listing) {
    const std::string error = text_of(listing, "error");
    if (!error.empty()) return error;
    const std::string path = printable_name(text_of(listing, "path"));
    return path.empty() ? "This PC" : path;
}

std::string parent_path(const std::string& path) {
    const std::string s = strip_trailing_separators(path);
    // Nothing left, or a bare drive such as "C:": the top list.
    if (s.empty() || (s.size() <= 2 && s[0] != '/')) return "";
    const auto cut = s.find_last_of("\\/");
    if (cut == std::string::npos) return "";
    std::string parent = strip_trailing_separators(s.substr(0, cut));
    if (parent.empty()) return std::string(1, s[cut]);  // a folder right under "/"
    if (parent.size() == 2 && parent[0] != '/') parent += '\\';  // "C:" is the drive's root "C:\"
    return parent;
}

std::vector<std::string> download_paths(const json& items, const std::vector<int>& selected_rows) {
    std::vector<std::string> paths;
    if (!items.is_array()) return paths;
    for (int row : selected_rows) {
        if (row < 0 || static_cast<std::size_t>(row) >= items.size()) continue;
        const json& item = items[static_cast<std::size_t>(row)];
        if (item.is_object() && !is_folder(item)) paths.push_back(item_path(item));
    }
    return paths;
}

}  // namespace orvane::viewer
