// The operating-system layer as one object per concern. Agent and service
// code reach the system only through `current()`; the backend is chosen at
// build time (x11, win32) and tests may install the fake one.
#pragma once

#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>

#include "orvane/platform/clipboard.h"
#include "orvane/platform/desktop.h"
#include "orvane/platform/folders.h"
#include "orvane/platform/input.h"
#include "orvane/platform/processes.h"
#include "orvane/platform/screen.h"
#include "orvane/platform/sessions.h"

namespace orvane::platform {

struct Platform {
    std::shared_ptr<InputInjector> input;
    std::shared_ptr<Desktops> desktops;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<Sessions> sessions;
    std::shared_ptr<Folders> folders;
    // A new capturer for a streaming thread.
    std::function<std::unique_ptr<ScreenCapturer>()> make_capturer;
    // Starts a helper copy of this program in `session` whose connection is
    // `descriptor`, one end of a socket pair that the helper inherits: no
    // other program can reach it. Empty where the system cannot hand a
    // socket to a program it starts in another session (Windows). Throws
    // std::runtime_error when it cannot be started.
    std::function<std::unique_ptr<Process>(SessionId session, int descriptor)> launch_helper_on_socket;
    // Otherwise: starts a helper that connects back to 127.0.0.1:port and
    // proves that it knows `token`, as the parent then does to it.
    std::function<std::unique_ptr<Process>(SessionId session, std::uint16_t port, const std::string& token)>
        launch_helper;
    std::shared_ptr<void> backend_state;  // whatever the backend needs to keep alive
};

// The installed platform; set once at start-up (or by a test) before any
// worker thread starts.
Platform& current();
void install(Platform platform);

}  // namespace orvane::platform

namespace orvane::platform {
// Installs the backend this program was built with.
void install_default();

// The folder that holds the running executable.
std::filesystem::path program_dir();
}  // namespace orvane::platform
