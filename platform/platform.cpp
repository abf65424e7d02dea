#include "orvane/platform/platform.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace orvane::platform {

namespace {
Platform& installed() {
    static Platform platform;
    return platform;
}
}  // namespace

Platform& current() { return installed(); }

void install(Platform platform) { installed() = std::move(platform); }

std::filesystem::path program_dir() {
#ifdef _WIN32
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size()) return std::filesystem::current_path();
    path.resize(n);
    return std::filesystem::path(path).parent_path();
#else
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : exe.parent_path();
#endif
}

}  // namespace orvane::platform
