// The real viewer program on an X display, with a home folder of its own,
// and the ways a person works it: windows found by title, keys, clicks.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace orvane::test {

struct WindowGeometry {
    int x = 0, y = 0, w = 0, h = 0;
};

// xdotool on one display.
class Desk {
public:
    explicit Desk(std::string display) : display_(std::move(display)) {}
    const std::string& display() const { return display_; }

    // The first window whose title matches the regular expression, waiting
    // up to `seconds` for it; nullopt when none shows.
    std::optional<std::string> find_window(const std::string& title_regex, double seconds = 20) const;
    bool gone(const std::string& title_regex, double seconds = 10) const;
    WindowGeometry geometry(const std::string& window) const;
    void focus(const std::string& window) const;
    // xdotool arguments after "xdotool", for example {"key", "Return"}.
    std::string xdotool(const std::vector<std::string>& args) const;
    void click(int x, int y, int repeat = 1) const;

private:
    std::string display_;
};

class ViewerProcess {
public:
    // Starts orvane-viewer on `display` with HOME = home and the arguments.
    ViewerProcess(const std::filesystem::path& home, const std::string& display,
                  const std::vector<std::string>& args);
    const std::filesystem::path& home() const { return home_; }
    std::string output() const { return process_->output(); }
    pid_t pid() const { return process_->pid(); }

private:
    std::filesystem::path home_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace orvane::test
