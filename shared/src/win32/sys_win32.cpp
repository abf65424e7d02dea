#include "orvane/sys_win32.h"

#include <climits>
#include <iterator>
#include <stdexcept>

namespace orvane::sys {

namespace {

int checked_length(std::size_t size) {
    if (size > static_cast<std::size_t>(INT_MAX)) throw std::length_error("text too long to convert");
    return static_cast<int>(size);
}

class Win32Category : public std::error_category {
public:
    const char* name() const noexcept override { return "win32"; }
    std::string message(int code) const override { return win32_error_text(static_cast<unsigned long>(code)); }
};

}  // namespace

std::wstring to_wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int in = checked_length(utf8.size());
    // Flags 0: invalid bytes are replaced rather than failing the call.
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
    if (units <= 0) throw std::runtime_error("MultiByteToWideChar failed");
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, wide.data(), units);
    return wide;
}

std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int in = checked_length(wide.size());
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) throw std::runtime_error("WideCharToMultiByte failed");
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

std::string win32_error_text(unsigned long code, FullStop full_stop) {
    wchar_t text[512] = {};
    const DWORD units = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                         text, static_cast<DWORD>(std::size(text)), nullptr);
    std::wstring_view message(text, units);
    // System texts end with a full stop and a line break.
    const auto trimmed = [full_stop](wchar_t c) {
        return c == L'\n' || c == L'\r' || c == L' ' || (full_stop == FullStop::drop && c == L'.');
    };
    while (!message.empty() && trimmed(message.back())) message.remove_suffix(1);
    const std::string number = std::to_string(code);
    return message.empty() ? "error " + number : to_utf8(message) + " (" + number + ")";
}

const std::error_category& win32_category() {
    static const Win32Category category;
    return category;
}

}  // namespace orvane::sys
