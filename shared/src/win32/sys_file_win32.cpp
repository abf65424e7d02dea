// Windows forms of the calls in sys_file.h.
//
// Win32 has no openat(): names are looked up by full path under the
// receiving folder instead, while the folder's own handle, opened without
// FILE_SHARE_DELETE, keeps it from being renamed, deleted or replaced by a
// link for as long as a transfer into it lives. Paths get the "\\?\" prefix
// so that a sent name such as "NUL" or "a." is an ordinary file name, not a
// device or a name with its dot dropped.
#include "sys_file.h"

#include "orvane/sys_win32.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <memory>
#include <utility>

#include "orvane/errors.h"

namespace fs = std::filesystem;

namespace orvane::sys {

namespace {

// Full control for the owner and SYSTEM only, not inherited from the folder.
constexpr const wchar_t* OWNER_ONLY_SDDL = L"D:P(A;;FA;;;OW)(A;;FA;;;SY)";

// Seconds between 1601-01-01 (FILETIME's start) and 1970-01-01.
constexpr std::int64_t EPOCH_DIFFERENCE = 11644473600;

struct LocalFreer {
    void operator()(void* p) const { ::LocalFree(p); }
};

std::wstring long_path(const fs::path& path) {
    const std::wstring& p = path.native();
    if (p.rfind(L"\\\\?\\", 0) == 0) return p;
    const DWORD needed = ::GetFullPathNameW(p.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return p;
    std::wstring full(needed, L'\0');
    const DWORD got = ::GetFullPathNameW(p.c_str(), needed, full.data(), nullptr);
    if (got == 0 || got >= needed) return p;
    full.resize(got);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
    return L"\\\\?\\" + full;
}

std::int64_t unix_seconds(const FILETIME& t) {
    const std::int64_t ticks = static_cast<std::int64_t>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
    const std::int64_t seconds = ticks / 10000000;  // ticks are 100 ns
    return seconds - EPOCH_DIFFERENCE;
}

std::string path_text(const fs::path& path) { return to_utf8(path.native()); }

[[noreturn]] void throw_last_error(const fs::path& path) {
    throw FileError(path_text(path) + ": " + win32_error_text(::GetLastError()));
}

}  // namespace

// ---- File -------------------------------------------------------------------

File::File() : native_(nullptr) {}
File::File(NativeFile native) : native_(native == INVALID_HANDLE_VALUE ? nullptr : native) {}
File::File(File&& other) noexcept : native_(std::exchange(other.native_, nullptr)) {}

File& File::operator=(File&& other) noexcept {
    std::swap(native_, other.native_);
    return *this;
}

File::~File() {
    if (native_) ::CloseHandle(native_);
}

bool File::is_open() const { return native_ != nullptr; }

std::error_code File::close() {
    if (!native_) return {};
    return ::CloseHandle(std::exchange(native_, nullptr)) ? std::error_code() : last_win32_error();
}

std::error_code write_all(const File& file, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file.native(), data, piece, &written, nullptr)) return last_win32_error();
        data += written;
        size -= written;
    }
    return {};
}

// ---- Folder -----------------------------------------------------------------

Folder Folder::open(const fs::path& path) {
    // Reading its entries is what makes the missing FILE_SHARE_DELETE bind
    // others; FILE_FLAG_OPEN_REPARSE_POINT opens a link itself.
    const std::wstring full = long_path(path);
    File dir(::CreateFileW(full.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!dir.is_open()) throw_last_error(path);
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(dir.native(), FileAttributeTagInfo, &info, sizeof info))
        throw_last_error(path);
    // Symbolic links and junctions are name surrogates; other reparse
    // points (cloud placeholders, for one) are real folders.
    const bool link =
        (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(info.ReparseTag);
    if (link || !(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        throw FileError(path_text(path) + ": is a link, not a folder");
    Folder folder;
    folder.dir_ = std::move(dir);
    folder.path_ = full;
    return folder;
}

bool Folder::has(const std::string& name) const {
    // Not followed: a link's own attributes.
    return ::GetFileAttributesW((path_ / to_wide(name)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

File Folder::create_new(const std::string& name, std::error_code& ec) const {
    File file(::CreateFileW((path_ / to_wide(name)).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    ec = file.is_open() ? std::error_code() : last_win32_error();
    return file;
}

std::error_code Folder::rename(const std::string& from, const std::string& to) const {
    if (!::MoveFileExW((path_ / to_wide(from)).c_str(), (path_ / to_wide(to)).c_str(), MOVEFILE_REPLACE_EXISTING))
        return last_win32_error();
    return {};
}

void Folder::remove(const std::string& name) const { ::DeleteFileW((path_ / to_wide(name)).c_str()); }

bool name_taken(const std::error_code& ec) {
    return ec.category() == win32_category() && (ec.value() == ERROR_FILE_EXISTS || ec.value() == ERROR_ALREADY_EXISTS);
}

// ---- listings -----------------------------------------------------------------

std::optional<EntryStatus> entry_status(const fs::path& path) {
    // Opening for the attributes alone follows links, like stat().
    File file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (file.is_open() && ::GetFileInformationByHandle(file.native(), &info)) {
        return EntryStatus{(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                           (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
                           unix_seconds(info.ftLastWriteTime)};
    }
    // Some system files (pagefile.sys) cannot be opened at all; the folder
    // still knows them. A link that cannot be followed stays out, as on Linux.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return std::nullopt;
    return EntryStatus{(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                       (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow,
                       unix_seconds(data.ftLastWriteTime)};
}

std::vector<std::string> drive_roots() {
    std::vector<std::string> roots;
    std::error_code ec;
    for (char c = 'A'; c <= 'Z'; ++c) {
        std::string root = std::string(1, c) + ":\\";
        if (fs::exists(root, ec)) roots.push_back(root);
    }
    return roots;
}

// The system's invariant case mapping, which covers all of Unicode.
char32_t to_lower(char32_t cp) {
    std::array<wchar_t, 2> in{};
    int units = 1;
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
        in[0] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
        in[1] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        units = 2;
    } else if (cp < 0x10000 && (cp < 0xD800 || cp > 0xDFFF)) {
        in[0] = static_cast<wchar_t>(cp);
    } else {
        return cp;
    }
    std::array<wchar_t, 4> out{};
    const int got = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in.data(), units, out.data(),
                                    static_cast<int>(out.size()), nullptr, nullptr, 0);
    if (got == 1 && (out[0] < 0xD800 || out[0] > 0xDFFF)) return out[0];
    if (got == 2 && out[0] >= 0xD800 && out[0] <= 0xDBFF && out[1] >= 0xDC00 && out[1] <= 0xDFFF)
        return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) + (static_cast<char32_t>(out[1]) - 0xDC00);
    return cp;
}

// ---- plain files ----------------------------------------------------------------

std::FILE* open_for_reading(const fs::path& path) { return ::_wfopen(path.c_str(), L"rb"); }

fs::path path_from_utf8(const std::string& text) { return fs::path(to_wide(text)); }

void write_text_file(const fs::path& path, const std::string& text, bool owner_only) {
    std::unique_ptr<void, LocalFreer> descriptor;
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    if (owner_only) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(OWNER_ONLY_SDDL, SDDL_REVISION_1, &sd, nullptr))
            throw_last_error(path);
        descriptor.reset(sd);
        attributes.lpSecurityDescriptor = sd;
    }
    // The descriptor applies to a new file only; an existing one keeps its
    // rights until narrowed below.
    File file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, owner_only ? &attributes : nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.is_open()) throw_last_error(path);
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    if (const std::error_code ec = write_all(file, data, text.size()))
        throw FileError(path_text(path) + ": " + ec.message());
    if (const std::error_code ec = file.close()) throw FileError(path_text(path) + ": " + ec.message());
    if (!owner_only) return;

    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (::GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted) && present) {
        std::wstring name = path.native();
        ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                dacl, nullptr);
    }
}

}  // namespace orvane::sys
