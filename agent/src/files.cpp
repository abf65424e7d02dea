#include "orvane/agent/files.h"

#include "sys_agent.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include <openssl/rand.h>

#include "orvane/errors.h"
#include "orvane/log_line.h"
#include "orvane/platform/platform.h"
#include "orvane/utf8.h"

namespace orvane::agent {

namespace {

std::mutex base_dir_mutex;
std::filesystem::path base_dir_override;

bool all_digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

std::string random_digits(int count) {
    std::string id;
    while (static_cast<int>(id.size()) < count) {
        unsigned char byte = 0;
        if (RAND_bytes(&byte, 1) != 1) throw Error("no random source");
        if (byte < 250) id += static_cast<char>('0' + byte % 10);  // 250 = 25 × 10: no bias
    }
    return id;
}

}  // namespace

std::filesystem::path base_dir() {
    {
        std::lock_guard lock(base_dir_mutex);
        if (!base_dir_override.empty()) return base_dir_override;
    }
    return platform::program_dir();
}

void set_base_dir(const std::filesystem::path& dir) {
    std::lock_guard lock(base_dir_mutex);
    base_dir_override = dir;
}

namespace {

std::mutex log_mutex;
os::LogFile log_file;            // guarded by log_mutex
std::filesystem::path log_path;  // what log_file was opened as; guarded by log_mutex

// The log stays open from the first entry (written at start-up with the
// agent's own rights) and is opened again only when the folder changes, the
// file was rotated or removed by another process, or it is rotated here.
void write_entry(const std::string& text) {
    const std::string entry = timestamped_line(text);
    os::write_stdout(entry);

    const auto path = base_dir() / "agent.log";
    std::lock_guard lock(log_mutex);
    if (path != log_path) {
        log_file.close();
        log_path = path;
        log_file.open(path);
    } else if (log_file.is_at(path) == false) {
        log_file.open(path);  // what was open stays when it cannot be
    }
    // A thread with another user's rights cannot rotate: it appends, and a
    // later entry rotates.
    const auto size = log_file.size();
    if (size && *size > LOG_ROTATE_BYTES && os::replace_file(path, base_dir() / "agent.log.1")) log_file.open(path);
    log_file.append(entry);
}

}  // namespace

void log(const std::string& message) { write_entry(log_safe(message)); }

void log(const std::string& message, const std::string& second_line) {
    write_entry(log_safe(message) + "\n  " + log_safe(second_line));
}

std::string device_id() {
    const auto path = base_dir() / "agent_id.txt";
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        const auto text = read_small_file(path);
        if (!text) throw FileError(path.string() + ": " + std::strerror(errno));
        const std::string id = utf8_trim(*text);
        if (all_digits(id)) return id;
    }
    const std::string id = random_digits(9);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << id;  // a failed write leaves the ID for this run only
    return id;
}

std::optional<std::string> load_password(const std::optional<std::string>& fallback) {
    const auto text = read_small_file(base_dir() / "agent_password.txt");
    if (text && utf8_sanitize(*text) == *text) {
        const std::string password = utf8_trim(*text);
        if (utf8_length(password) >= 6) return password;
    }
    // An empty fallback is no password: anyone could compute its digest.
    if (fallback && fallback->empty()) return std::nullopt;
    return fallback;
}

}  // namespace orvane::agent
