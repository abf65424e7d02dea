#include "win32_desktops.h"

#include "win32_api.h"
#include "win32_handles.h"
#include "win32_text.h"

namespace orvane::platform::win32 {

namespace {

HDESK to_hdesk(DesktopHandle desk) { return reinterpret_cast<HDESK>(desk); }

constexpr int PROCESS_PER_MONITOR_DPI_AWARE = 2;
constexpr DWORD DESKTOP_NAME_UNITS = 256;

}  // namespace

std::optional<DesktopHandle> Win32Desktops::open_input_desktop() {
    Desktop desk(::OpenInputDesktop(0, FALSE, GENERIC_ALL));
    if (!desk) return std::nullopt;
    return reinterpret_cast<DesktopHandle>(desk.release());  // the caller closes it
}

std::string Win32Desktops::desktop_name(DesktopHandle desk) {
    // A failed query leaves the name empty, which never equals a real one.
    wchar_t name[DESKTOP_NAME_UNITS] = {};
    DWORD needed = 0;
    ::GetUserObjectInformationW(to_hdesk(desk), UOI_NAME, name, sizeof name, &needed);
    name[DESKTOP_NAME_UNITS - 1] = L'\0';
    return to_utf8(name);
}

bool Win32Desktops::set_thread_desktop(DesktopHandle desk) { return ::SetThreadDesktop(to_hdesk(desk)) != FALSE; }

void Win32Desktops::close_desktop(DesktopHandle desk) { ::CloseDesktop(to_hdesk(desk)); }

void Win32Desktops::make_dpi_aware() {
    // shcore.dll exists from Windows 8.1 on; look it up at run time so the
    // program still starts on older systems. Only System32 is searched, so a
    // planted DLL beside the program is never loaded.
    const Module shcore(::LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (shcore) {
        if (const FARPROC proc = ::GetProcAddress(shcore.get(), "SetProcessDpiAwareness")) {
            using SetAwareness = HRESULT(WINAPI*)(int);
            // Through void(*)() so the compiler accepts the function cast.
            const auto set_awareness = reinterpret_cast<SetAwareness>(reinterpret_cast<void (*)()>(proc));
            set_awareness(PROCESS_PER_MONITOR_DPI_AWARE);  // result ignored: already set is fine
            return;
        }
    }
    ::SetProcessDPIAware();
}

}  // namespace orvane::platform::win32
