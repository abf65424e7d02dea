#include "win32_sessions.h"

#include "win32_api.h"
#include "win32_handles.h"
#include "win32_text.h"

namespace orvane::platform::win32 {

namespace {

// Yes/No with a question icon, brought to the front and kept on top; No is
// the default button, so Enter typed into another window lets nobody in.
constexpr DWORD PROMPT_STYLE = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND | MB_TOPMOST;
static_assert(PROMPT_STYLE == 0x00050124);

// WTSSendMessageW takes lengths in bytes, so texts beyond the Basic
// Multilingual Plane (two units a character) are shown whole.
DWORD byte_length(const std::wstring& text) { return static_cast<DWORD>(text.size() * sizeof(wchar_t)); }

}  // namespace

SessionId Win32Sessions::process_session_id() {
    DWORD session = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) return 0;
    return session;
}

std::vector<SessionId> Win32Sessions::active_sessions() {
    WTS_SESSION_INFOW* raw = nullptr;
    DWORD count = 0;
    if (!::WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &raw, &count)) return {};
    const WtsMemory<WTS_SESSION_INFOW> list(raw);  // freed also if the walk throws
    std::vector<SessionId> active;
    for (DWORD i = 0; i < count; ++i)
        if (raw[i].State == WTSActive) active.push_back(raw[i].SessionId);
    return active;
}

int Win32Sessions::send_message(SessionId session, const std::string& title, const std::string& text,
                                int timeout_seconds) {
    std::wstring wide_title = to_wide(title);
    std::wstring wide_text = to_wide(text);
    DWORD response = 0;
    // wait = TRUE: returns when the box is answered or closes by itself.
    const BOOL shown = ::WTSSendMessageW(WTS_CURRENT_SERVER_HANDLE, session, wide_title.data(),
                                         byte_length(wide_title), wide_text.data(), byte_length(wide_text),
                                         PROMPT_STYLE, static_cast<DWORD>(timeout_seconds), &response, TRUE);
    if (!shown) return -static_cast<int>(::GetLastError());
    return static_cast<int>(response);
}

std::string Win32Sessions::session_user(SessionId session) {
    LPWSTR raw = nullptr;
    DWORD bytes = 0;
    if (!::WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, WTSUserName, &raw, &bytes)) return "";
    const WtsMemory<wchar_t> name(raw);
    return raw ? to_utf8(raw) : "";  // "" also at the logon screen
}

}  // namespace orvane::platform::win32
