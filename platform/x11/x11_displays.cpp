#include "x11_displays.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

namespace orvane::platform::x11 {

namespace {

bool accepts_connection(const std::filesystem::path& socket_file) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_file.c_str(), sizeof addr.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

SessionId session_of_display(const char* display) {
    if (!display || display[0] != ':') return 0;
    char* end = nullptr;
    const long n = std::strtol(display + 1, &end, 10);
    if (end == display + 1 || n < 0) return 0;
    return static_cast<SessionId>(n + 1);
}

std::vector<SessionId> listening_displays(const std::filesystem::path& socket_dir) {
    std::set<SessionId> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(socket_dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 2 || name[0] != 'X') continue;
        const std::string number = name.substr(1);
        unsigned long display = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), display);
        // Anyone may create sockets here: names that are no display number
        // are skipped, not allowed to spoil the whole list.
        if (error != std::errc() || end != number.data() + number.size() || display >= 0xFFFFFFFEul) continue;
        if (accepts_connection(entry.path())) found.insert(static_cast<SessionId>(display + 1));
    }
    return {found.begin(), found.end()};
}

std::optional<std::filesystem::path> authority_in_arguments(const std::vector<std::string>& argv, unsigned number) {
    if (argv.empty() || !std::filesystem::path(argv[0]).filename().string().starts_with("X")) return std::nullopt;
    if (std::find(argv.begin() + 1, argv.end(), ":" + std::to_string(number)) == argv.end()) return std::nullopt;
    const auto auth = std::find(argv.begin() + 1, argv.end(), "-auth");
    if (auth == argv.end() || auth + 1 == argv.end()) return std::nullopt;
    return std::filesystem::path(*(auth + 1));
}

std::optional<std::filesystem::path> authority_file_of(unsigned number) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        if (!in) continue;
        const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> argv;
        for (std::size_t at = 0; at < raw.size();) {
            const auto end = raw.find('\0', at);
            argv.push_back(raw.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
        if (auto found = authority_in_arguments(argv, number)) return found;
    }
    return std::nullopt;
}

}  // namespace orvane::platform::x11
