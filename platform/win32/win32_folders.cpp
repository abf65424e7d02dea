#include "win32_folders.h"

#include "win32_api.h"
// After windows.h: the shell headers need its types.
#include <knownfolders.h>
#include <shlobj.h>

#include "win32_handles.h"
#include "win32_text.h"

namespace orvane::platform::win32 {

namespace {

std::wstring system_drive() { return environment_variable(L"SystemDrive").value_or(L"C:"); }

}  // namespace

std::optional<std::filesystem::path> Win32Folders::home_of_user(const std::string& user) {
    if (user.empty()) return std::nullopt;
    std::filesystem::path home = system_drive() + L"\\Users\\" + to_wide(user);
    std::error_code ec;
    if (std::filesystem::is_directory(home, ec)) return home;
    return std::nullopt;  // e.g. a profile folder not named after its user
}

std::filesystem::path Win32Folders::own_profile() {
    // The shell knows the profile even when the environment was not set up
    // for the account (a service running as SYSTEM).
    wchar_t* raw = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &raw);
    const CoTaskString profile(raw);  // freed even when the call fails
    if (SUCCEEDED(hr) && raw && *raw) return std::filesystem::path(raw);
    if (auto env = environment_variable(L"USERPROFILE")) return std::filesystem::path(*env);
    return std::filesystem::path(system_drive() + L"\\");
}

std::filesystem::path Win32Folders::public_folder() {
    if (auto env = environment_variable(L"PUBLIC")) return std::filesystem::path(*env);
    return std::filesystem::path(L"C:\\Users\\Public");
}

}  // namespace orvane::platform::win32
