#include "win32_text.h"

#include "orvane/sys_win32.h"

#include <iterator>
#include <string>

#include "win32_api.h"

namespace orvane::platform::win32 {

// The conversions are the shared library's, so every layer converts alike.
std::wstring to_wide(std::string_view utf8) { return sys::to_wide(utf8); }

std::string to_utf8(std::wstring_view wide) { return sys::to_utf8(wide); }

std::optional<std::wstring> environment_variable(const wchar_t* name) {
    const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);  // includes the NUL
    if (needed <= 1) return std::nullopt;
    std::wstring value(needed, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(name, value.data(), needed);
    if (got == 0 || got >= needed) return std::nullopt;  // unset or grown meanwhile
    value.resize(got);
    return value;
}

}  // namespace orvane::platform::win32
