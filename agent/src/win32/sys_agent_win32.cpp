// Windows forms of the calls in sys_agent.h.
#include "../sys_agent.h"

#include "orvane/sys_win32.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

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

bool local_time(std::time_t t, std::tm& out) { return ::localtime_s(&out, &t) == 0; }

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

std::optional<std::uintmax_t> file_size(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return (std::uintmax_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void append_to_file(const std::filesystem::path& path, const std::string& text) {
    if (text.size() > MAXDWORD) return;
    // Not every file system (Wine's emulation, some network shares) makes
    // concurrent appends atomic; this process's threads at least take turns.
    static std::mutex appending;
    const std::lock_guard lock(appending);
    // FILE_APPEND_DATA alone makes every write land at the end of the file
    // at that moment, as O_APPEND does; the sharing lets other processes
    // append and a rotation rename the file meanwhile.
    const HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD n = 0;
    ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);  // one write: the entry stays whole
    ::CloseHandle(h);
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
