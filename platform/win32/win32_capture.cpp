#include "win32_capture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "win32_api.h"
#include "win32_handles.h"
#include "win32_text.h"

namespace orvane::platform::win32 {

// The screen DC, a memory DC and the DIB selected into it. Members are
// declared in the order they are made, so they are released in reverse:
// the DIB is deselected before it is deleted, and the DCs go last.
struct Win32Capturer::Surface {
    ScreenDc screen;
    MemoryDc memory;
    Bitmap bitmap;
    std::unique_ptr<Selection> selection;
    const std::uint8_t* bits = nullptr;  // BGRX, top-down, owned by `bitmap`
    int width = 0, height = 0;

    // nullptr when any GDI call fails.
    static std::unique_ptr<Surface> create(int width, int height);
};

Win32Capturer::Win32Capturer() = default;
Win32Capturer::~Win32Capturer() = default;

namespace {

MonitorRect rect_of(const RECT& r) {
    return {static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right - r.left),
            static_cast<int>(r.bottom - r.top)};
}

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
    auto& monitors = *reinterpret_cast<std::vector<Monitor>*>(list);
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    // A monitor gone meanwhile is left out; the others are still listed.
    if (!::GetMonitorInfoW(monitor, reinterpret_cast<MONITORINFO*>(&info))) return TRUE;
    monitors.push_back({static_cast<int>(monitors.size()), rect_of(info.rcMonitor),
                        (info.dwFlags & MONITORINFOF_PRIMARY) != 0, to_utf8(info.szDevice)});
    return TRUE;
}

// The primary monitor alone, found without enumerating: once a frame.
Monitor primary_alone() {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    const HMONITOR monitor = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    if (monitor && ::GetMonitorInfoW(monitor, &info)) return {0, rect_of(info.rcMonitor), true, {}};
    return {0, {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)}, true, {}};
}

// `area` cut to the virtual screen; the primary monitor when nothing is left.
MonitorRect kept_to_virtual_screen(const MonitorRect& area) {
    const int left = ::GetSystemMetrics(SM_XVIRTUALSCREEN), top = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int right = left + ::GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int bottom = top + ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
    const int l = std::max(area.left, left), t = std::max(area.top, top);
    const int r = std::min(area.left + area.width, right), b = std::min(area.top + area.height, bottom);
    if (r <= l || b <= t) return primary_alone().rect;
    return {l, t, r - l, b - t};
}

}  // namespace

std::vector<Monitor> Win32Capturer::monitors() {
    // Physical pixels once the process is DPI-aware (make_dpi_aware).
    std::vector<Monitor> monitors;
    ::EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&monitors));
    if (std::none_of(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; })) {
        // The enumeration failed or missed it: what is captured is still
        // the primary monitor, found the way it always was.
        const Monitor primary = primary_alone();
        monitors.insert(monitors.begin(), primary);
        for (std::size_t i = 0; i < monitors.size(); ++i) monitors[i].id = static_cast<int>(i);
    }
    return monitors;
}

bool Win32Capturer::show_area(const std::optional<MonitorRect>& area) {
    area_ = area;
    return true;
}

CaptureResult Win32Capturer::capture(BgraPicture& out) {
    const MonitorRect mon = area_ ? kept_to_virtual_screen(*area_) : primary_alone().rect;
    if (mon.width <= 0 || mon.height <= 0) return CaptureResult::failed;
    if (!surface_ || surface_->width != mon.width || surface_->height != mon.height) {
        surface_.reset();  // one set of GDI objects at a time
        surface_ = Surface::create(mon.width, mon.height);
        if (!surface_) return CaptureResult::failed;
    }
    // CAPTUREBLT includes layered (translucent) windows.
    if (!::BitBlt(surface_->memory.get(), 0, 0, mon.width, mon.height, surface_->screen.get(), mon.left, mon.top,
                  SRCCOPY | CAPTUREBLT)) {
        surface_.reset();  // e.g. the desktop switched under the DC
        return CaptureResult::failed;
    }
    ::GdiFlush();  // the DIB's bits are complete only after pending GDI work
    const std::size_t size = static_cast<std::size_t>(mon.width) * static_cast<std::size_t>(mon.height) * 4;
    out.width = mon.width;
    out.height = mon.height;
    out.stride = 0;  // a 32-bit DIB's rows are packed
    out.pixels.resize(size);
    std::memcpy(out.pixels.data(), surface_->bits, size);
    return CaptureResult::changed;
}

std::unique_ptr<Win32Capturer::Surface> Win32Capturer::Surface::create(int width, int height) {
    auto s = std::make_unique<Surface>();
    s->screen = ScreenDc(::GetDC(nullptr));
    if (!s->screen) return nullptr;
    s->memory = MemoryDc(::CreateCompatibleDC(s->screen.get()));
    if (!s->memory) return nullptr;

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // negative: top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;  // 4 bytes a pixel, so rows need no padding
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    s->bitmap = Bitmap(::CreateDIBSection(s->screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!s->bitmap || !bits) return nullptr;
    s->selection = std::make_unique<Selection>(s->memory.get(), s->bitmap.get());
    if (!*s->selection) return nullptr;

    s->bits = static_cast<const std::uint8_t*>(bits);
    s->width = width;
    s->height = height;
    return s;
}

}  // namespace orvane::platform::win32
