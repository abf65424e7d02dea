#include "locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "orvane/errors.h"

namespace orvane::relay {

namespace {

FileError failed(const std::filesystem::path& path, const char* what) {
    return FileError(path.string(), std::string(what) + ": " + std::strerror(errno));
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void write_all(int fd, const std::string& text, const std::filesystem::path& path) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw failed(path, "cannot write");
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

Descriptor lock_file(const std::filesystem::path& path) {
    // A rewrite between our open and our lock replaces the file: try again
    // on the new one (a handful of times is plenty, rewrites are rare).
    for (int attempt = 0; attempt < 16; ++attempt) {
        Descriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd.valid()) throw failed(path, "cannot open");
        while (::flock(fd.get(), LOCK_EX) != 0)
            if (errno != EINTR) throw failed(path, "cannot lock");
        struct stat held{}, current{};
        if (::fstat(fd.get(), &held) != 0) throw failed(path, "cannot stat");
        if (::stat(path.c_str(), &current) == 0 && same_file(held, current)) return fd;
    }
    throw FileError(path.string(), "replaced again and again while being locked");
}

void append_locked(const std::filesystem::path& path, const std::string& line) {
    const Descriptor fd = lock_file(path);
    const std::string text = line + "\n";
    // One write, so that a reader that meets the file mid-way sees either
    // no line or the whole line.
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw failed(path, "cannot write");
}

struct stat replace_locked(const std::filesystem::path& path, const std::string& text) {
    const std::filesystem::path fresh = path.string() + ".new";
    struct stat written{};
    {
        Descriptor fd(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd.valid()) throw failed(fresh, "cannot create");
        try {
            write_all(fd.get(), text, fresh);
            if (::fsync(fd.get()) != 0) throw failed(fresh, "cannot flush");
            if (::fstat(fd.get(), &written) != 0) throw failed(fresh, "cannot stat");
        } catch (...) {
            ::unlink(fresh.c_str());
            throw;
        }
    }
    if (::rename(fresh.c_str(), path.c_str()) != 0) {
        const FileError error = failed(path, "cannot replace");
        ::unlink(fresh.c_str());
        throw error;
    }
    // The rename itself survives a crash once the folder is flushed.
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
    return written;
}

}  // namespace orvane::relay
