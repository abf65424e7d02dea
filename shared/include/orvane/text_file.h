// Small files read whole: settings, IDs, passwords, stores.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvane {

// The file's bytes, or nullopt when it is missing or cannot be read.
std::optional<std::string> read_small_file(const std::filesystem::path& path);

}  // namespace orvane
