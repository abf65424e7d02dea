#include "e2e_util.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>


#include "x11_test_util.h"

namespace orvane::test {

Xvfb* PaintedDesktopTest::xvfb = nullptr;

std::string desk_user() { return ::geteuid() == 0 ? "nobody" : ""; }

void open_to_desk_user(const std::filesystem::path& dir, const AgentProcess& agent) {
    namespace fs = std::filesystem;
    fs::permissions(dir, fs::perms(0755));
    fs::permissions(agent.home(), fs::perms(0755));
    fs::permissions(agent.home() / "Desktop", fs::perms(0777));
}

void PaintedDesktopTest::SetUpTestSuite() {
    xvfb = new Xvfb({}, std::chrono::seconds(20), desk_user());
    paint_root(xvfb->name());
}

void PaintedDesktopTest::TearDownTestSuite() {
    delete xvfb;
    xvfb = nullptr;
}

void PasswordAgentTest::SetUp() {
    agent = std::make_unique<AgentProcess>(dir.path(), xvfb->name());
    open_to_desk_user(dir.path(), *agent);
    write_file(dir / "agent_password.txt", "e2e-password");
    agent->start();
}

// Paints the root window with a smooth pattern plus some sharp-edged bars,
// so pictures have both flat areas and edges.
void paint_root(const std::string& display) {
    XConnection dpy = connect(display);
    const int screen = DefaultScreen(dpy.get());
    const Window root = RootWindow(dpy.get(), screen);
    GC gc = XCreateGC(dpy.get(), root, 0, nullptr);
    for (int y = 0; y < 1080; y += 8) {
        XSetForeground(dpy.get(), gc, (static_cast<unsigned long>(y / 8 * 2) << 16) | 0x3070);
        XFillRectangle(dpy.get(), root, gc, 0, y, 1920, 8);
    }
    XSetForeground(dpy.get(), gc, 0xFFFFFF);
    for (int x = 100; x < 1800; x += 160) XFillRectangle(dpy.get(), root, gc, x, 300, 60, 400);
    XFreeGC(dpy.get(), gc);
    XSync(dpy.get(), False);
}

// The display's pixels as packed RGB.
RgbPicture grab_root(const std::string& display) {
    XConnection dpy = connect(display);
    const Window root = DefaultRootWindow(dpy.get());
    XImage* img = XGetImage(dpy.get(), root, 0, 0, 1920, 1080, AllPlanes, ZPixmap);
    RgbPicture out;
    out.resize(1920, 1080);
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            std::uint8_t* o = out.row(y) + x * 3;
            o[0] = static_cast<std::uint8_t>(p >> 16);
            o[1] = static_cast<std::uint8_t>(p >> 8);
            o[2] = static_cast<std::uint8_t>(p);
        }
    XDestroyImage(img);
    return out;
}

// Where the agent keeps received files: the desktop of the display's owner
// when that user's home has one, else the agent's own HOME, else the public
// folder's desktop.
std::filesystem::path expected_inbox(const AgentProcess& agent, const std::string& display) {
    namespace fs = std::filesystem;
    struct stat st {};
    fs::path home = agent.home();
    if (::stat(("/tmp/.X11-unix/X" + display.substr(1)).c_str(), &st) == 0)
        if (const passwd* owner = ::getpwuid(st.st_uid); owner && fs::is_directory(owner->pw_dir))
            home = owner->pw_dir;
    for (const fs::path& desktop : {home / "Desktop", home / "OneDrive" / "Desktop"})
        if (fs::is_directory(desktop)) return desktop / "Orvane Remote Files";
    return agent.public_folder() / "Desktop" / "Orvane Remote Files";
}

std::function<bool(const XEvent&)> key_press_of(KeySym keysym, unsigned int held) {
    return [keysym, held](const XEvent& e) {
        if (e.type != KeyPress || (e.xkey.state & held) != held) return false;
        XKeyEvent key = e.xkey;
        char text[8];
        KeySym sym = 0;
        XLookupString(&key, text, sizeof text, &sym, nullptr);
        return sym == keysym;
    };
}

bool centre_is(const RgbPicture& picture, int r, int g, int b) {
    const std::uint8_t* px = picture.row(picture.height / 2) + picture.width / 2 * 3;
    return std::abs(px[0] - r) < 16 && std::abs(px[1] - g) < 16 && std::abs(px[2] - b) < 16;
}

bool centre_is_green(const RgbPicture& picture) { return centre_is(picture, 0x20, 0xc0, 0x40); }

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

bool process_gone(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    return !std::getline(stat, text) || text.find(") Z ") != std::string::npos;
}

void accept_prompt(const std::string& display, const std::string& window) {
    eventually([&] {
        run_on_display(display, {"xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers", "alt+y"});
        return run_on_display(display, {"xdotool", "getwindowname", window}).exit_code != 0;
    }, std::chrono::seconds(15));
}

std::set<std::uint16_t> listening_tcp_ports(long pid) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    std::set<std::string> inodes;  // of the process's sockets
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(proc / "fd", ec)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode": 0A is LISTEN.
    std::set<std::uint16_t> ports;
    for (const char* table : {"tcp", "tcp6"}) {
        std::ifstream in(proc / "net" / table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state == "0A" && inodes.count(inode))
                ports.insert(static_cast<std::uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
        }
    }
    return ports;
}

}  // namespace orvane::test
