// UTF-8 (the rest of the program) to and from UTF-16 (the Win32 "W" calls),
// environment variables and the system's error texts. Pure functions, safe
// on any thread.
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

// The system's text for an error code (GetLastError) followed by the code
// in parentheses; "error N" when the system has no text for it.
std::string error_text(unsigned long code);

}  // namespace orvane::platform::win32
