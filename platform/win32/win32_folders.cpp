#include "win32_folders.h"

#include "win32_api.h"
// After windows.h: the shell headers need its types.
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "orvane/errors.h"
#include "win32_handles.h"
#include "win32_text.h"

namespace orvane::platform::win32 {

namespace {

std::wstring system_drive() { return environment_variable(L"SystemDrive").value_or(L"C:"); }

// The thread works as the user of `token` until this goes.
class Impersonation : public FileIdentity {
public:
    explicit Impersonation(HANDLE token) {
        if (!::ImpersonateLoggedOnUser(token))
            throw FileError("cannot act as the desktop's user (error " + std::to_string(::GetLastError()) + ")");
    }
    ~Impersonation() override { ::RevertToSelf(); }
    Impersonation(const Impersonation&) = delete;
    Impersonation& operator=(const Impersonation&) = delete;
};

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

std::unique_ptr<FileIdentity> Win32Folders::act_as(const std::string&) {
    DWORD session = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session))
        throw FileError("cannot tell this process's session (error " + std::to_string(::GetLastError()) + ")");
    HANDLE raw = nullptr;
    if (!::WTSQueryUserToken(session, &raw)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_PRIVILEGE_NOT_HELD) return nullptr;  // no service: the process is the user's
        throw FileError("the desktop's user cannot be told (nobody is signed in to this session, error " +
                        std::to_string(error) + "), so files are not read or written for viewers");
    }
    const KernelHandle token(raw);
    return std::make_unique<Impersonation>(token.get());
}

std::filesystem::path Win32Folders::public_folder() {
    if (auto env = environment_variable(L"PUBLIC")) return std::filesystem::path(*env);
    return std::filesystem::path(L"C:\\Users\\Public");
}

}  // namespace orvane::platform::win32
