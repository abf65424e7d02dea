// Windows forms of the calls in sys_agent.h.
#include "../sys_agent.h"

#include "orvane/sys_win32.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdlib>

namespace orvane::agent::os {

namespace {

void write_all(HANDLE h, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 30));
        DWORD n = 0;
        if (!::WriteFile(h, text.data() + done, chunk, &n, nullptr) || n == 0) return;
        done += n;
    }
}

}  // namespace

void write_stdout(const std::string& text) {
    const HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;  // no console or redirection
    // A console shows UTF-16 whatever its code page; pipes and files get the
    // UTF-8 bytes.
    DWORD mode = 0;
    if (::GetConsoleMode(h, &mode)) {
        const std::wstring wide = sys::to_wide(text);
        std::size_t done = 0;
        while (done < wide.size()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 1u << 15));
            DWORD n = 0;
            if (!::WriteConsoleW(h, wide.data() + done, chunk, &n, nullptr) || n == 0) return;
            done += n;
        }
        return;
    }
    write_all(h, text);
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

namespace {

HANDLE handle_of(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// FILE_SHARE_DELETE lets another process rotate (rename) the file while it
// is held open here.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

bool LogFile::open(const std::filesystem::path& path) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA makes every write land at the
    // end of the file at that moment, as O_APPEND does.
    const HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    close();
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return true;
}

std::optional<bool> LogFile::is_at(const std::filesystem::path& path) const {
    BY_HANDLE_FILE_INFORMATION held{}, named{};
    if (!is_open() || !::GetFileInformationByHandle(handle_of(handle_), &held)) return false;
    const HANDLE h =
        ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
        return std::nullopt;
    }
    const bool read = ::GetFileInformationByHandle(h, &named) != 0;
    ::CloseHandle(h);
    if (!read) return std::nullopt;
    return held.dwVolumeSerialNumber == named.dwVolumeSerialNumber && held.nFileIndexHigh == named.nFileIndexHigh &&
           held.nFileIndexLow == named.nFileIndexLow;
}

std::optional<std::uintmax_t> LogFile::size() const {
    LARGE_INTEGER size{};
    if (!is_open() || !::GetFileSizeEx(handle_of(handle_), &size)) return std::nullopt;
    return static_cast<std::uintmax_t>(size.QuadPart);
}

void LogFile::append(const std::string& text) const {
    if (!is_open() || text.size() > MAXDWORD) return;
    DWORD n = 0;
    ::WriteFile(handle_of(handle_), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);  // one write: the entry stays whole
}

void LogFile::close() {
    if (is_open()) ::CloseHandle(handle_of(handle_));
    handle_ = NONE;
}

void unset_environment(const char* name) {
    const std::wstring wide = sys::to_wide(name);
    // The process block (seen by children) and the C runtime's copy (seen by
    // getenv) are separate.
    ::SetEnvironmentVariableW(wide.c_str(), nullptr);
    ::_wputenv_s(wide.c_str(), L"");
}

std::vector<std::string> arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return {argv + 1, argv + argc};
    std::vector<std::string> out;
    for (int i = 1; i < count; ++i) out.push_back(sys::to_utf8(wide[i]));
    ::LocalFree(wide);
    return out;
}

}  // namespace orvane::agent::os
