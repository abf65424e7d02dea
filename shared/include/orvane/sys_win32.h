// UTF-8 to and from UTF-16 for the "W" calls, and the system's texts for
// Win32 and Winsock error codes: Windows only, for every layer's Windows
// files.
#pragma once

// Winsock before windows.h, with the project's macro clean-up.
#include "orvane/sys_socket.h"

#include <string>
#include <string_view>
#include <system_error>

namespace orvane::sys {

// Invalid sequences become U+FFFD in both directions.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// Whether an error text keeps the system's closing full stop.
enum class FullStop { drop, keep };

// The system's text for a GetLastError() or WSAGetLastError() code, then
// the code in parentheses; "error N" when the system has none. The one
// text function for every layer: sockets and files drop the closing full
// stop, processes and the service keep it.
std::string win32_error_text(unsigned long code, FullStop full_stop = FullStop::drop);

// Error codes of GetLastError(), whose message() is win32_error_text().
const std::error_category& win32_category();
inline std::error_code last_win32_error() {
    return std::error_code(static_cast<int>(::GetLastError()), win32_category());
}

}  // namespace orvane::sys
