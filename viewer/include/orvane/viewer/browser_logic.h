// The remote file browser's rules, free of any window: rows, the parent of
// a remote path, and which rows a download takes.
#pragma once

#include <string>
#include <vector>

#include "orvane/json_text.h"

namespace orvane::viewer {

// The row of one listing item: "[ name ]" for a folder, "name      1.5 KB"
// for a file. Names and paths show in their printable_name form: what a
// row reads is what the file is called.
std::string browser_row(const json& item);
bool is_folder(const json& item);
std::string item_path(const json& item);

// The path label: the error when there is one, else the path, else "This PC".
std::string browser_label(const json& listing);

// The folder "Up" goes to, "" being the top list: "C:\" → "",
// "C:\Users" → "C:\", "C:\Users\Public" → "C:\Users", "/home/ann" →
// "/home", "/home" → "/", "/" → "". The caller does nothing for "" itself.
std::string parent_path(const std::string& path);

// The "p" of every selected row that is not a folder, in row order.
std::vector<std::string> download_paths(const json& items, const std::vector<int>& selected_rows);

}  // namespace orvane::viewer
