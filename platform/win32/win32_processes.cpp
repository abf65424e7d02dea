// launch_in_session: a copy of this process's own (local-system) token moved
// into the target session, an environment block made for that token, and
// CreateProcessAsUserW on the interactive desktop without a window.
// end_processes_named: taskkill by image name, waited for, outcome ignored.
#include "win32_processes.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "win32_api.h"
#include "win32_text.h"

namespace orvane::platform::win32 {

namespace {

constexpr DWORD LAUNCH_FLAGS = CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW;
static_assert(LAUNCH_FLAGS == 0x08000400);

// Reads GetLastError first, before anything else can change it.
[[noreturn]] void fail(const char* call) {
    const DWORD code = ::GetLastError();
    throw std::runtime_error(std::string(call) + ": " + error_text(code));
}

// Only a process with local-system rights may move a token into another
// session; for anyone else SetTokenInformation fails here.
KernelHandle system_token_for(SessionId session) {
    KernelHandle primary;
    {
        HANDLE raw = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ALL_ACCESS, &raw)) fail("OpenProcessToken");
        const KernelHandle own(raw);  // closed on leaving this block, whatever happens
        HANDLE copy = nullptr;
        if (!::DuplicateTokenEx(own.get(), TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &copy))
            fail("DuplicateTokenEx");
        primary.reset(copy);
    }
    DWORD id = session;
    if (!::SetTokenInformation(primary.get(), TokenSessionId, &id, sizeof id)) fail("SetTokenInformation");
    return primary;
}

// "NAME=value" -> NAME. Hidden per-drive entries ("=C:=C:\") start with '='.
std::wstring_view name_of(std::wstring_view entry) { return entry.substr(0, entry.find(L'=', 1)); }

// Windows compares variable names ordinally, ignoring case.
int compare_names(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

// The block made for the token with `extra` set in it: each extra variable
// replaces one of the same name, and the entries stay sorted by name as
// Windows expects of an environment block.
std::wstring with_variables(const wchar_t* block, const std::map<std::string, std::string>& extra) {
    std::vector<std::wstring> entries;
    for (const wchar_t* entry = block; *entry; entry += entries.back().size() + 1) entries.emplace_back(entry);
    for (const auto& [name, value] : extra) {
        if (name.empty() || name.find('=') != std::string::npos)
            throw std::runtime_error("invalid environment variable name \"" + name + "\"");
        const std::wstring wide_name = to_wide(name);
        std::erase_if(entries, [&](const std::wstring& e) { return compare_names(name_of(e), wide_name) == CSTR_EQUAL; });
        entries.push_back(wide_name + L"=" + to_wide(value));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return compare_names(name_of(a), name_of(b)) == CSTR_LESS_THAN;
    });
    std::wstring merged;
    for (const std::wstring& entry : entries) merged.append(entry).push_back(L'\0');
    merged.push_back(L'\0');  // the empty entry that ends the block
    return merged;
}

bool has_blank(const std::string& text) { return text.find_first_of(" \t") != std::string::npos; }

// A program of the system folder by its full path, so that a file of the
// same name in the caller's folder is never started in its place.
std::filesystem::path system_program(const wchar_t* file) {
    wchar_t folder[MAX_PATH] = {};
    const UINT units = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (units == 0 || units >= MAX_PATH) return file;
    return std::filesystem::path(folder) / file;
}

// Starts a console program without a window, its standard handles on NUL,
// and waits for it to end. False when it could not be started.
bool run_quietly(const std::filesystem::path& program, const std::vector<std::string>& args) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE nul_raw = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inheritable, OPEN_EXISTING, 0, nullptr);
    if (nul_raw == INVALID_HANDLE_VALUE) return false;
    const KernelHandle nul(nul_raw);

    // The child inherits the NUL handle and nothing else of this process
    // (no socket or file that happens to be inheritable).
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    const auto list_raw = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(list_raw, 1, 0, &size)) return false;
    const AttributeList list(list_raw);
    HANDLE inherited[] = {nul.get()};
    if (!::UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                     nullptr, nullptr))
        return false;

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = startup.StartupInfo.hStdOutput = startup.StartupInfo.hStdError = nul.get();
    startup.lpAttributeList = list.get();
    std::wstring line = command_line(program, args);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                          &started))
        return false;
    const KernelHandle process(started.hProcess);
    const KernelHandle thread(started.hThread);
    ::WaitForSingleObject(process.get(), INFINITE);
    return true;
}

}  // namespace

long Win32Process::pid() const { return static_cast<long>(::GetProcessId(process_.get())); }

bool Win32Process::alive() { return ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

// The handle keeps the process object, so it cannot be another process.
void Win32Process::end() { ::TerminateProcess(process_.get(), 1); }

std::filesystem::path own_executable() {
    std::wstring path(32768, L'\0');  // the longest path Windows allows
    const DWORD units = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (units == 0 || units >= path.size()) fail("GetModuleFileNameW");
    path.resize(units);
    return path;
}

std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::wstring line = L"\"" + program.wstring() + L"\"";
    for (const std::string& arg : args) {
        const std::wstring wide = to_wide(arg);
        line += has_blank(arg) ? L" \"" + wide + L"\"" : L" " + wide;
    }
    return line;
}

}  // namespace orvane::platform::win32

namespace orvane::platform {

std::unique_ptr<Process> launch_in_session(const LaunchRequest& request) {
    using namespace win32;
    const KernelHandle token = system_token_for(request.session);

    void* raw_block = nullptr;
    if (!::CreateEnvironmentBlock(&raw_block, token.get(), FALSE)) fail("CreateEnvironmentBlock");
    const EnvironmentBlock block(raw_block);
    std::wstring merged;
    if (!request.environment.empty()) merged = with_variables(static_cast<const wchar_t*>(block.get()), request.environment);
    void* environment = merged.empty() ? block.get() : merged.data();

    std::wstring line = command_line(request.program, request.args);
    wchar_t desktop[] = L"winsta0\\default";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.lpDesktop = desktop;
    const std::wstring directory = request.directory.wstring();
    PROCESS_INFORMATION started{};
    if (!::CreateProcessAsUserW(token.get(), request.program.c_str(), line.data(), nullptr, nullptr, FALSE,
                                LAUNCH_FLAGS, environment, directory.empty() ? nullptr : directory.c_str(), &startup,
                                &started))
        fail("CreateProcessAsUserW");
    ::CloseHandle(started.hThread);  // errors ignored: only the process is watched
    return std::make_unique<Win32Process>(KernelHandle(started.hProcess));
}

void end_processes_named(const std::string& name) {
    // The outcome is ignored: having nothing to end is not an error.
    try {
        win32::run_quietly(win32::system_program(L"taskkill.exe"), {"/f", "/t", "/im", name});
    } catch (const std::exception&) {
    }
}

}  // namespace orvane::platform
