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

// The log file, held open between entries: a thread working with another
// user's file rights (a viewer's file operations), who may not open or
// rotate the log, still appends with the rights it was opened with.
// Not thread-safe; the log writer serialises its calls.
class LogFile {
public:
    LogFile() = default;
    ~LogFile() { close(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens `path` for appending, creating it; keeps what was open and
    // returns false when it cannot.
    bool open(const std::filesystem::path& path);
    bool is_open() const { return handle_ != NONE; }
    // Whether `path` names the file held open: false for another file or
    // none (rotated or removed by another process), nothing when the path
    // cannot be looked at with the calling thread's rights.
    std::optional<bool> is_at(const std::filesystem::path& path) const;
    std::optional<std::uintmax_t> size() const;
    // One write at the end of the file, which keeps the entries of several
    // threads and processes whole; best effort.
    void append(const std::string& text) const;
    void close();

private:
    static constexpr std::intptr_t NONE = -1;
    std::intptr_t handle_ = NONE;  // a descriptor, or a HANDLE on Windows
};

#ifdef _WIN32

void write_stdout(const std::string& text);
// std::rename fails on Windows when the target exists.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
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

// Writes to standard output when the process has one; errors are ignored.
inline void write_stdout(const std::string& text) {
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) == 0) detail::write_all(STDOUT_FILENO, text);
}

inline bool LogFile::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close();
    handle_ = fd;
    return true;
}

inline std::optional<bool> LogFile::is_at(const std::filesystem::path& path) const {
    struct stat held {}, named {};
    if (!is_open() || ::fstat(static_cast<int>(handle_), &held) != 0) return false;
    if (::stat(path.c_str(), &named) != 0) return errno == ENOENT ? std::optional(false) : std::nullopt;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

inline std::optional<std::uintmax_t> LogFile::size() const {
    struct stat st {};
    if (!is_open() || ::fstat(static_cast<int>(handle_), &st) != 0) return std::nullopt;
    return static_cast<std::uintmax_t>(st.st_size);
}

inline void LogFile::append(const std::string& text) const {
    if (is_open()) detail::write_all(static_cast<int>(handle_), text);
}

inline void LogFile::close() {
    if (is_open()) ::close(static_cast<int>(handle_));
    handle_ = NONE;
}

// Renames, replacing what has the new name; false when it cannot.
inline bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// Removes the variable from this process's environment.
inline void unset_environment(const char* name) { ::unsetenv(name); }

// The arguments after the program's name.
inline std::vector<std::string> arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

#endif

}  // namespace orvane::agent::os
