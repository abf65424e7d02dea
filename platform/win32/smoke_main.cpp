// win32_smoke.exe: installs the Windows backend and reads from each of its
// objects, so linking it proves every symbol resolves, and running it on
// Windows shows the backend's view of the machine. It only reads: it
// injects no input, shows no message box and leaves the clipboard alone
// (those calls are still linked, through the objects' vtables). Only when
// asked does it start or end programs:
//   win32_smoke --launch PROGRAM    PROGRAM in this session (local system only)
//   win32_smoke --end-named NAME    taskkill every process called NAME
#include <iostream>
#include <string_view>

#include "orvane/platform/platform.h"

namespace {

constexpr int VK_SHIFT_CODE = 0x10;

// The process calls, run only on request.
int processes(std::string_view option, const char* operand) {
    using namespace orvane::platform;
    if (option == "--end-named") {
        end_processes_named(operand);
        return 0;
    }
    LaunchRequest request;
    request.session = current().sessions->process_session_id();
    request.program = operand;
    request.directory = program_dir();
    const auto process = launch_in_session(request);
    std::cout << "started pid " << process->pid() << ", alive: " << process->alive() << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvane::platform;
    try {
        install_default();
        if (argc == 3 && (std::string_view(argv[1]) == "--launch" || std::string_view(argv[1]) == "--end-named"))
            return processes(argv[1], argv[2]);
        Platform& p = current();

        p.desktops->make_dpi_aware();
        if (const auto desk = p.desktops->open_input_desktop()) {
            std::cout << "input desktop: " << p.desktops->desktop_name(*desk) << "\n";
            p.desktops->close_desktop(*desk);
        } else {
            std::cout << "input desktop: cannot open\n";
        }

        const SessionId own = p.sessions->process_session_id();
        std::cout << "session " << own << ", user \"" << p.sessions->session_user(own) << "\", active:";
        for (const SessionId id : p.sessions->active_sessions()) std::cout << " " << id;
        std::cout << "\n";

        std::cout << "own profile: " << p.folders->own_profile().string() << "\n"
                  << "public: " << p.folders->public_folder().string() << "\n"
                  << "home of user: " << p.folders->home_of_user(p.sessions->session_user(own)).value_or("(none)").string()
                  << "\n";

        std::cout << "shift down: " << ((p.input->get_async_key_state(VK_SHIFT_CODE) & 0x8000) != 0) << "\n";
        const auto text = p.clipboard->get_text();
        std::cout << "clipboard: " << (text ? std::to_string(text->size()) + " bytes of text" : "no text") << "\n";

        const auto capturer = p.make_capturer();
        const MonitorRect mon = capturer->primary_monitor();
        BgraPicture picture;
        const CaptureResult result = capturer->capture(picture);
        std::cout << "primary monitor " << mon.width << "x" << mon.height << " at " << mon.left << "," << mon.top
                  << ": capture " << (result == CaptureResult::failed ? "failed" : "ok") << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "win32_smoke: " << e.what() << "\n";
        return 1;
    }
}
