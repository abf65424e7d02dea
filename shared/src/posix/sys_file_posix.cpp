// POSIX forms of the calls in sys_file.h: the receiving folder is a
// descriptor opened with O_NOFOLLOW, and every name is looked up under it
// with the *at() calls.
#include "sys_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <locale.h>
#include <utility>
#include <wctype.h>

#include "orvane/errors.h"

namespace fs = std::filesystem;

namespace orvane::sys {

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Writes the whole text to a file created (or truncated) with `mode`.
void write_file(const fs::path& path, const std::string& text, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) throw FileError(path.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            throw FileError(path.string() + ": " + std::strerror(err));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) throw FileError(path.string() + ": " + std::strerror(errno));
}

}  // namespace

// ---- File -------------------------------------------------------------------

File::File() : native_(-1) {}
File::File(NativeFile native) : native_(native) {}
File::File(File&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

File& File::operator=(File&& other) noexcept {
    std::swap(native_, other.native_);
    return *this;
}

File::~File() {
    if (native_ >= 0) ::close(native_);
}

bool File::is_open() const { return native_ >= 0; }

std::error_code File::close() {
    const int rc = ::close(std::exchange(native_, -1));
    return rc == 0 ? std::error_code() : last_error();
}

std::error_code write_all(const File& file, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(file.native(), data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// ---- Folder -----------------------------------------------------------------

Folder Folder::open(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) throw FileError(path.string() + ": is a link, not a folder");
    if (fd < 0) throw FileError(path.string() + ": " + last_error().message());
    Folder folder;
    folder.dir_ = File(fd);
    folder.path_ = path;
    return folder;
}

bool Folder::has(const std::string& name) const {
    struct stat st {};
    return ::fstatat(dir_.native(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

File Folder::create_new(const std::string& name, std::error_code& ec) const {
    const int fd = ::openat(dir_.native(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    ec = fd < 0 ? last_error() : std::error_code();
    return File(fd);
}

std::error_code Folder::rename(const std::string& from, const std::string& to) const {
    if (::renameat(dir_.native(), from.c_str(), dir_.native(), to.c_str()) != 0) return last_error();
    return {};
}

void Folder::remove(const std::string& name) const { ::unlinkat(dir_.native(), name.c_str(), 0); }

bool name_taken(const std::error_code& ec) { return ec.value() == EEXIST; }

// ---- listings -----------------------------------------------------------------

std::optional<EntryStatus> entry_status(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;  // follows links
    return EntryStatus{S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                       static_cast<std::int64_t>(st.st_mtime)};
}

std::vector<std::string> drive_roots() { return {"/"}; }

// With the C library's Unicode tables when the UTF-8 locale is available,
// else only ASCII letters.
char32_t to_lower(char32_t cp) {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8) return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), utf8));
    return cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp;
}

// ---- plain files ----------------------------------------------------------------

std::FILE* open_for_reading(const fs::path& path) { return std::fopen(path.c_str(), "rb"); }

fs::path path_from_utf8(const std::string& text) { return fs::path(text); }

void write_text_file(const fs::path& path, const std::string& text, bool owner_only) {
    if (!owner_only) {
        write_file(path, text, 0644);
        return;
    }
    write_file(path, text, 0600);
    ::chmod(path.c_str(), 0600);
}

}  // namespace orvane::sys
