// Windows: a console control handler. The system calls it on a thread it
// makes for each event; for the window's closing, it ends the process as
// soon as the handler returns, so the handler waits there while the program
// stops and exits with its own status.
#include "orvane/platform/stop_requests.h"

#include <windows.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace orvane::platform {

namespace {

std::mutex handler_mutex;
std::function<void()>* handler_target = nullptr;  // the one watch's on_stop; guarded by handler_mutex

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    {
        std::lock_guard lock(handler_mutex);
        if (!handler_target) return FALSE;
        if (*handler_target) std::exchange(*handler_target, nullptr)();  // at most once
    }
    if (event == CTRL_CLOSE_EVENT) ::Sleep(INFINITE);  // ended by the program's exit
    return TRUE;
}

}  // namespace

struct StopRequests::Watch {
    std::function<void()> on_stop;
};

StopRequests::StopRequests(std::function<void()> on_stop)
    : watch_(std::make_unique<Watch>(Watch{std::move(on_stop)})) {
    std::lock_guard lock(handler_mutex);
    if (handler_target) throw std::logic_error("one StopRequests at a time");
    handler_target = &watch_->on_stop;
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopRequests::~StopRequests() {
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
    std::lock_guard lock(handler_mutex);  // waits out a handler under way
    handler_target = nullptr;
}

}  // namespace orvane::platform
