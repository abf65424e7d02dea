// launch_in_session: a copy of this process's own (local-system) token moved
// into the target session, an environment block made for that token, and
// CreateProcessAsUserW on the interactive desktop without a window.
// end_descendants: the process table's parent links from this process
// down, each child created after its parent, ended with TerminateProcess.
#include "win32_processes.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <optional>
#include <stdexcept>

#include "orvane/sys_win32.h"
#include "win32_api.h"
#include "win32_text.h"

namespace orvane::platform::win32 {

namespace {

constexpr DWORD LAUNCH_FLAGS = CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW;
static_assert(LAUNCH_FLAGS == 0x08000400);

// Reads GetLastError first, before anything else can change it.
[[noreturn]] void fail(const char* call) {
    const DWORD code = ::GetLastError();
    throw std::runtime_error(std::string(call) + ": " + sys::win32_error_text(code, sys::FullStop::keep));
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

void end_descendants(const std::string& name) {
    using namespace win32;
    struct Entry {
        DWORD parent;
        std::wstring exe;
    };
    std::map<DWORD, Entry> table;
    {
        const KernelHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (snapshot.get() == INVALID_HANDLE_VALUE) return;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry))
            table[entry.th32ProcessID] = {entry.th32ParentProcessID, entry.szExeFile};
    }
    // A parent's number may have been given to a new process since its
    // children started: a child counts only when created after its parent.
    const auto created = [](DWORD pid) -> std::optional<ULONGLONG> {
        const KernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        FILETIME creation{}, ended{}, kernel{}, user{};
        if (!process.get() || !::GetProcessTimes(process.get(), &creation, &ended, &kernel, &user)) return std::nullopt;
        return (static_cast<ULONGLONG>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
    };
    std::map<DWORD, ULONGLONG> tree;  // descendants found so far, with their creation times
    if (const auto own = created(::GetCurrentProcessId())) tree[::GetCurrentProcessId()] = *own;
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, entry] : table) {
            if (tree.count(pid) || !tree.count(entry.parent)) continue;
            const auto when = created(pid);
            if (!when || *when < tree[entry.parent]) continue;
            tree[pid] = *when;
            grew = true;
        }
    }
    const std::wstring wanted = to_wide(name);
    for (const auto& [pid, when] : tree) {
        if (pid == ::GetCurrentProcessId() || (!name.empty() && _wcsicmp(table[pid].exe.c_str(), wanted.c_str()) != 0))
            continue;
        const KernelHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
        if (!process.get()) continue;
        ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), 2000);
    }
}

}  // namespace orvane::platform
