#include "orvane/agent/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include <openssl/rand.h>

#include "orvane/errors.h"
#include "orvane/platform/platform.h"
#include "orvane/xfer.h"

namespace orvane::agent {

namespace {

std::mutex base_dir_mutex;
std::filesystem::path base_dir_override;

std::string local_timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S ", &tm);
    return buf;
}

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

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

// Control characters become "?": texts from outside (names, peers' error
// texts) cannot start lines of their own in the log.
std::string log_safe(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

void write_entry(const std::string& text) {
    const std::string entry = local_timestamp() + text + "\n";
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) == 0) write_all(STDOUT_FILENO, entry);

    const auto path = base_dir() / "agent.log";
    if (::stat(path.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > LOG_ROTATE_BYTES)
        std::rename(path.c_str(), (base_dir() / "agent.log.1").c_str());
    // One write per entry with O_APPEND keeps entries of several threads and
    // processes whole.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    write_all(fd, entry);
    ::close(fd);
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
