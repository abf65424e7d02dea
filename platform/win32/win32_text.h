// UTF-8 (the rest of the program) to and from UTF-16 (the Win32 "W" calls)
// and environment variables. Pure functions, safe on any thread. The
// system's error texts are sys::win32_error_text (orvane/sys_win32.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform::win32 {

// Invalid sequences become U+FFFD in both directions.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// The variable's value; nullopt when it is unset or empty.
std::optional<std::wstring> environment_variable(const wchar_t* name);

}  // namespace orvane::platform::win32
