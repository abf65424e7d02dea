// The few system calls of the agent's log writer and start-up whose forms
// differ between systems. The POSIX forms are inline here and are the calls
// files.cpp and main.cpp always made; the Windows forms live in
// win32/sys_agent_win32.cpp. No system header reaches the callers on
// Windows, so windows.h cannot clash with xfer.h there.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#endif

namespace orvane::agent::os {

#ifdef _WIN32

bool local_time(std::time_t t, std::tm& out);
void write_stdout(const std::string& text);
std::optional<std::uintmax_t> file_size(const std::filesystem::path& path);
// std::rename fails on Windows when the target exists.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
void append_to_file(const std::filesystem::path& path, const std::string& text);
void unset_environment(const char* name);
// The arguments after the program's name, as UTF-8: main's argv holds them
// in the ANSI code page, which has no room for most characters.
std::vector<std::string> arguments(int argc, char** argv);

#else

namespace detail {
inline void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}
}  // namespace detail

// The local calendar time; false when it cannot be had.
inline bool local_time(std::time_t t, std::tm& out) { return ::localtime_r(&t, &out) != nullptr; }

// Writes to standard output when the process has one; errors are ignored.
inline void write_stdout(const std::string& text) {
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) == 0) detail::write_all(STDOUT_FILENO, text);
}

// The size of the file, links followed; nothing when it cannot be read.
inline std::optional<std::uintmax_t> file_size(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uintmax_t>(st.st_size);
}

// Renames, replacing what has the new name; best effort.
inline void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::rename(from.c_str(), to.c_str());
}

// Creates the file when missing and appends the text in one write, which
// keeps the entries of several threads and processes whole; best effort.
inline void append_to_file(const std::filesystem::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    detail::write_all(fd, text);
    ::close(fd);
}

// Removes the variable from this process's environment.
inline void unset_environment(const char* name) { ::unsetenv(name); }

// The arguments after the program's name.
inline std::vector<std::string> arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

#endif

}  // namespace orvane::agent::os
