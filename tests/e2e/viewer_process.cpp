#include "viewer_process.h"

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "xvfb.h"

namespace orvane::test {

std::optional<std::string> Desk::find_window(const std::string& title_regex, double seconds) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        const std::string out = run_on_display(display_, {"xdotool", "search", "--onlyvisible", "--name", title_regex}).out;
        if (!out.empty()) return out.substr(0, out.find('\n'));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
}

bool Desk::gone(const std::string& title_regex, double seconds) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        if (run_on_display(display_, {"xdotool", "search", "--onlyvisible", "--name", title_regex}).out.empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

WindowGeometry Desk::geometry(const std::string& window) const {
    std::istringstream out(run_on_display(display_, {"xdotool", "getwindowgeometry", "--shell", window}).out);
    WindowGeometry g;
    std::string line;
    while (std::getline(out, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") g.x = value;
        if (key == "Y") g.y = value;
        if (key == "WIDTH") g.w = value;
        if (key == "HEIGHT") g.h = value;
    }
    return g;
}

void Desk::focus(const std::string& window) const { xdotool({"windowfocus", "--sync", window}); }

std::string Desk::xdotool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_on_display(display_, argv).out;
}

void Desk::click(int x, int y, int repeat) const {
    xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
    xdotool({"click", "--repeat", std::to_string(repeat), "--delay", "80", "1"});
}

ViewerProcess::ViewerProcess(const std::filesystem::path& home, const std::string& display,
                             const std::vector<std::string>& args)
    : home_(home) {
    std::filesystem::create_directories(home);
    process_ = std::make_unique<ChildProcess>(
        ORVANE_VIEWER_BIN, args,
        std::map<std::string, std::string>{{"DISPLAY", display},
                                           {"HOME", home.string()},
                                           {"QT_QPA_PLATFORM", "xcb"},
                                           {"XDG_RUNTIME_DIR", home.string()}},
        home / "viewer-output.txt");
}

}  // namespace orvane::test
