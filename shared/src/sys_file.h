// The file-system calls whose safe form differs between systems: the
// receiving folder of file transfers, an entry's status for listings,
// files only their owner may read, and UTF-8 names as paths.
// posix/sys_file_posix.cpp and win32/sys_file_win32.cpp implement it; the
// callers (xfer.cpp, tlsutil.cpp) stay free of system headers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace orvane::sys {

#ifdef _WIN32
using NativeFile = void*;  // HANDLE; nullptr when none
#else
using NativeFile = int;  // descriptor; -1 when none
#endif

// An open file or folder, closed with its owner.
class File {
public:
    File();
    explicit File(NativeFile native);
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool is_open() const;
    NativeFile native() const { return native_; }
    // Closes now; the system's error (a delayed write failing), or none.
    std::error_code close();

private:
    NativeFile native_;
};

// Writes everything through the file; the system's error, or none.
std::error_code write_all(const File& file, const std::uint8_t* data, std::size_t size);

// The folder that receives files, opened without following a link in its
// place: every name below is looked up in that folder or nowhere.
class Folder {
public:
    Folder() = default;
    // Opens an existing folder. Throws FileError "<path>: is a link, not a
    // folder" when a link or another kind of file has its name.
    static Folder open(const std::filesystem::path& path);

    // Whether the name is taken; a link takes it and is not followed.
    bool has(const std::string& name) const;
    // Creates the file for writing; fails when the name is taken, even by a
    // dangling link (name_taken() tells that case apart).
    File create_new(const std::string& name, std::error_code& ec) const;
    // Renames within the folder, replacing what has the new name.
    std::error_code rename(const std::string& from, const std::string& to) const;
    // Deletes the entry (a link itself, never its target); best effort.
    void remove(const std::string& name) const;

private:
    File dir_;
    std::filesystem::path path_;
};

// Whether create_new() failed because the name was taken.
bool name_taken(const std::error_code& ec);

struct EntryStatus {
    bool dir = false;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // seconds since 1970
};
// The entry's status, links followed; nothing when it cannot be read.
std::optional<EntryStatus> entry_status(const std::filesystem::path& path);

// The roots of the root listing: "/" or the drives "C:\" that exist.
std::vector<std::string> drive_roots();

// The lower-case form of a code point for sorting names.
char32_t to_lower(char32_t cp);

// fopen(path, "rb"); errno tells why on failure.
std::FILE* open_for_reading(const std::filesystem::path& path);

// A path from UTF-8 text (the protocol's names and paths).
std::filesystem::path path_from_utf8(const std::string& text);

// Writes the whole text to a file created or truncated. An `owner_only`
// file is readable by its owner alone (Linux 0600; Windows a protected
// DACL for the owner and SYSTEM), narrowed again when it existed with wider
// rights, a failure to narrow not being fatal. Throws FileError.
void write_text_file(const std::filesystem::path& path, const std::string& text, bool owner_only);

}  // namespace orvane::sys
