#include "win32_clipboard.h"

#include <cstring>
#include <string_view>

#include "win32_api.h"
#include "win32_handles.h"
#include "win32_text.h"

namespace orvane::platform::win32 {

std::optional<std::string> Win32Clipboard::get_text() {
    std::lock_guard lock(mutex_);
    const OpenedClipboard clipboard;
    if (!clipboard) throw ClipboardError("clipboard: held open by another program");
    if (!::IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::nullopt;  // a picture, files...
    const HANDLE data = ::GetClipboardData(CF_UNICODETEXT);  // owned by the clipboard
    if (!data) throw ClipboardError("clipboard: its text cannot be read");
    const LockedGlobal locked(data);
    if (!locked) throw ClipboardError("clipboard: its text cannot be read");
    // Bounded by the block's size, in case the NUL is missing.
    std::wstring_view text(static_cast<const wchar_t*>(locked.data()), ::GlobalSize(data) / sizeof(wchar_t));
    if (const auto nul = text.find(L'\0'); nul != std::wstring_view::npos) text = text.substr(0, nul);
    return to_utf8(text);
}

bool Win32Clipboard::set_text(const std::string& utf8) {
    const std::wstring wide = to_wide(utf8);
    const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);  // with the terminating NUL
    GlobalMemory memory(::GlobalAlloc(GMEM_MOVEABLE, bytes));
    if (!memory) return false;
    {
        const LockedGlobal locked(memory.get());
        if (!locked) return false;
        std::memcpy(locked.data(), wide.c_str(), bytes);
    }

    std::lock_guard lock(mutex_);
    const OpenedClipboard clipboard;
    if (!clipboard) return false;
    if (!::EmptyClipboard()) return false;
    if (!::SetClipboardData(CF_UNICODETEXT, memory.get())) return false;
    memory.release();  // the clipboard owns the block now
    return true;
}

}  // namespace orvane::platform::win32
