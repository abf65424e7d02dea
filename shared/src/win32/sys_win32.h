// UTF-8 to and from UTF-16 for the "W" calls, and the system's texts for
// Win32 and Winsock error codes, for the Windows files of the shared library.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>  // before windows.h, which would bring the old winsock.h
#include <windows.h>
// winbase.h's SetFilePointer origins would rewrite xfer.h's message letters.
#undef FILE_BEGIN
#undef FILE_END

#include <string>
#include <string_view>
#include <system_error>

namespace orvane::sys {

// Invalid sequences become U+FFFD in both directions.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// The system's text for a GetLastError() or WSAGetLastError() code, then
// the code in parentheses; "error N" when the system has none.
std::string win32_error_text(unsigned long code);

// Error codes of GetLastError(), whose message() is win32_error_text().
const std::error_category& win32_category();
inline std::error_code last_win32_error() {
    return std::error_code(static_cast<int>(::GetLastError()), win32_category());
}

}  // namespace orvane::sys
