// The agent's program directory and the small files it keeps there: the
// log, the device ID and the unattended-access password.
#pragma once

#include "orvane/text_file.h"

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::agent {

// The directory that holds the running executable. Tests may point it at a
// temporary folder with set_base_dir before any other call.
std::filesystem::path base_dir();
void set_base_dir(const std::filesystem::path& dir);

inline constexpr std::uintmax_t LOG_ROTATE_BYTES = 1000000;

// Writes "YYYY-MM-DD HH:MM:SS message" to standard output (when there is
// one) and appends it to agent.log, moving a log larger than 1,000,000
// bytes to agent.log.1 first. Control characters in the message become "?",
// so outside texts in it cannot forge lines. Never throws.
void log(const std::string& message);
// One entry of two lines, the second indented by two blanks.
void log(const std::string& message, const std::string& second_line);

// The device ID from agent_id.txt, or nine new random digits written there
// when the file is missing or holds anything but digits. Throws FileError
// when the file exists but cannot be read.
std::string device_id();

// The unattended-access password: agent_password.txt trimmed when it holds
// at least 6 characters of valid UTF-8, else the fallback (none when empty).
std::optional<std::string> load_password(const std::optional<std::string>& fallback);

using orvane::read_small_file;

}  // namespace orvane::agent
