// The Windows backend: stateless objects over the Win32 calls (input,
// desktops, clipboard, sessions, folders) shared by all threads, one GDI
// capturer per streaming thread, and helpers started by launch_in_session.
#include <memory>
#include <string>

#include "orvane/platform/platform.h"
#include "win32_capture.h"
#include "win32_clipboard.h"
#include "win32_desktops.h"
#include "win32_folders.h"
#include "win32_input.h"
#include "win32_processes.h"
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
    // The helper is this same executable, started as "PROGRAM" --helper PORT
    // TOKEN: on Windows the token travels on the command line. It connects
    // back over loopback, and both sides prove the token (agent/helper.h).
    p.launch_helper = [](SessionId session, std::uint16_t port, const std::string& token) {
        LaunchRequest request;
        request.session = session;
        request.program = win32::own_executable();
        request.args = {"--helper", std::to_string(port), token};
        request.directory = program_dir();
        return launch_in_session(request);
    };
    install(std::move(p));
}

}  // namespace orvane::platform
