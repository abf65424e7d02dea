// The Windows backend: stateless objects over the Win32 calls (input,
// desktops, clipboard, sessions, folders) shared by all threads, and one GDI
// capturer per streaming thread.
#include <memory>

#include "orvane/platform/platform.h"
#include "win32_capture.h"
#include "win32_clipboard.h"
#include "win32_desktops.h"
#include "win32_folders.h"
#include "win32_input.h"
#include "win32_sessions.h"

namespace orvane::platform {

void install_default() {
    Platform p;
    p.input = std::make_shared<win32::Win32Input>();
    p.desktops = std::make_shared<win32::Win32Desktops>();
    p.clipboard = std::make_shared<win32::Win32Clipboard>();
    p.sessions = std::make_shared<win32::Win32Sessions>();
    p.folders = std::make_shared<win32::Win32Folders>();
    p.make_capturer = []() -> std::unique_ptr<ScreenCapturer> { return std::make_unique<win32::Win32Capturer>(); };
    install(std::move(p));
}

}  // namespace orvane::platform
