// Owner types for the Win32 handles the backend holds: each closes its
// handle with the matching call when it goes out of scope.
#pragma once

#include <utility>

#include "win32_api.h"

namespace orvane::platform::win32 {

// One handle and the function that releases it. Move-only.
template <typename Handle, void (*Close)(Handle)>
class Unique {
public:
    Unique() = default;
    explicit Unique(Handle handle) : handle_(handle) {}
    ~Unique() { reset(); }
    Unique(Unique&& other) noexcept : handle_(other.release()) {}
    Unique& operator=(Unique&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Unique(const Unique&) = delete;
    Unique& operator=(const Unique&) = delete;

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != Handle{}; }
    // Gives the handle up to a new owner (the system, or the caller).
    Handle release() { return std::exchange(handle_, Handle{}); }
    void reset(Handle handle = Handle{}) {
        if (handle_ != Handle{}) Close(handle_);
        handle_ = handle;
    }

private:
    Handle handle_{};
};

// Wrappers rather than the API functions themselves: an imported function's
// address is not a constant a template may take.
namespace close {
inline void screen_dc(HDC dc) { ::ReleaseDC(nullptr, dc); }
inline void memory_dc(HDC dc) { ::DeleteDC(dc); }
inline void bitmap(HBITMAP bitmap) { ::DeleteObject(bitmap); }
inline void desktop(HDESK desk) { ::CloseDesktop(desk); }
inline void global(HGLOBAL memory) { ::GlobalFree(memory); }
inline void module(HMODULE module) { ::FreeLibrary(module); }
inline void co_task(wchar_t* text) { ::CoTaskMemFree(text); }
inline void kernel(HANDLE handle) { ::CloseHandle(handle); }
inline void environment(void* block) { ::DestroyEnvironmentBlock(block); }
inline void attributes(LPPROC_THREAD_ATTRIBUTE_LIST list) { ::DeleteProcThreadAttributeList(list); }
template <typename T>
void wts(T* memory) {
    ::WTSFreeMemory(memory);
}
}  // namespace close

using ScreenDc = Unique<HDC, close::screen_dc>;  // GetDC(NULL)
using MemoryDc = Unique<HDC, close::memory_dc>;  // CreateCompatibleDC
using Bitmap = Unique<HBITMAP, close::bitmap>;   // CreateDIBSection
using Desktop = Unique<HDESK, close::desktop>;   // OpenInputDesktop
using GlobalMemory = Unique<HGLOBAL, close::global>;
using Module = Unique<HMODULE, close::module>;             // LoadLibraryExW
using CoTaskString = Unique<wchar_t*, close::co_task>;     // SHGetKnownFolderPath
// Processes, threads, tokens, files. Not for calls that report failure as
// INVALID_HANDLE_VALUE (CreateFileW): check those before taking ownership.
using KernelHandle = Unique<HANDLE, close::kernel>;
using EnvironmentBlock = Unique<void*, close::environment>;  // CreateEnvironmentBlock
using AttributeList = Unique<LPPROC_THREAD_ATTRIBUTE_LIST, close::attributes>;  // InitializeProcThreadAttributeList
template <typename T>
using WtsMemory = Unique<T*, close::wts<T>>;  // WTSEnumerateSessionsW, WTSQuerySessionInformationW

// An object selected into a DC; the DC's previous object is put back first,
// so the selected one can then be deleted.
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(::SelectObject(dc, object)) {}
    ~Selection() {
        if (previous_ && previous_ != HGDI_ERROR) ::SelectObject(dc_, previous_);
    }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;
    explicit operator bool() const { return previous_ && previous_ != HGDI_ERROR; }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// The clipboard opened by this thread; closed again on every path.
class OpenedClipboard {
public:
    OpenedClipboard() : open_(::OpenClipboard(nullptr) != FALSE) {}
    ~OpenedClipboard() {
        if (open_) ::CloseClipboard();
    }
    OpenedClipboard(const OpenedClipboard&) = delete;
    OpenedClipboard& operator=(const OpenedClipboard&) = delete;
    explicit operator bool() const { return open_; }

private:
    bool open_;
};

// A movable global memory block locked for access while this lives.
class LockedGlobal {
public:
    explicit LockedGlobal(HGLOBAL memory) : memory_(memory), data_(::GlobalLock(memory)) {}
    ~LockedGlobal() {
        if (data_) ::GlobalUnlock(memory_);
    }
    LockedGlobal(const LockedGlobal&) = delete;
    LockedGlobal& operator=(const LockedGlobal&) = delete;
    void* data() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    HGLOBAL memory_;
    void* data_;
};

}  // namespace orvane::platform::win32
