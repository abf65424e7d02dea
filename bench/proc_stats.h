// What a running process holds, read from /proc: threads, open descriptors
// and resident memory. Used by the benchmarks that watch an agent for
// leaks and for its peak under load.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace bench {

struct ProcStats {
    long threads = 0;
    long fds = 0;
    long rss_kib = 0;
};

// Entries of a /proc folder (0 when the process is gone).
inline long count_entries(const std::string& folder) {
    std::error_code ec;
    long n = 0;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

inline long rss_kib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

inline ProcStats proc_stats(int pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    return {count_entries(base + "/task"), count_entries(base + "/fd"), rss_kib(pid)};
}

// The largest of each figure.
inline ProcStats max_of(const ProcStats& a, const ProcStats& b) {
    return {std::max(a.threads, b.threads), std::max(a.fds, b.fds), std::max(a.rss_kib, b.rss_kib)};
}

// User and system CPU seconds a process has used so far (0 when it is gone).
inline double process_cpu_seconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto paren = text.rfind(')');
    if (paren == std::string::npos) return 0;
    std::istringstream rest(text.substr(paren + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU seconds of several processes together.
inline double cpu_seconds(const std::vector<int>& pids) {
    double total = 0;
    for (const int pid : pids) total += process_cpu_seconds(pid);
    return total;
}

// "123" or "123,456": the process ids a figure counts together.
inline std::vector<int> parse_pids(const std::string& text) {
    std::vector<int> pids;
    std::istringstream in(text);
    for (std::string pid; std::getline(in, pid, ',');) pids.push_back(std::stoi(pid));
    return pids;
}

inline void print_stats(const char* label, const ProcStats& s) {
    std::printf("%-28s %6ld threads %6ld descriptors %9.1f MiB RSS\n", label, s.threads, s.fds, s.rss_kib / 1024.0);
}

}  // namespace bench
