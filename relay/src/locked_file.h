// Writing the --ids file while other processes write it too: running relays
// (several instances may share one file) and `orvane-relay --release-id`.
// Every writer holds an exclusive flock() on the file for its write. A
// rewrite puts a new file in place, so a writer that gets the lock on a file
// that is no longer at the path takes the lock again on the one that is:
// an appended line is never lost to a rewrite.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace orvane::relay {

// An open descriptor, closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// The file at `path`, created when missing, opened for appending and
// locked until the result goes. Throws FileError.
Descriptor lock_file(const std::filesystem::path& path);

// Appends `line` and a line feed in one write, under the lock.
void append_locked(const std::filesystem::path& path, const std::string& line);

// Puts `text` in place of the file at `path`, whose lock the caller holds:
// written to a file beside it, flushed to disk, then renamed over it, so a
// reader sees the old file or the new one, never a part. Returns the new
// file's status as written (before anyone else could append). Throws
// FileError.
struct stat replace_locked(const std::filesystem::path& path, const std::string& text);

}  // namespace orvane::relay
