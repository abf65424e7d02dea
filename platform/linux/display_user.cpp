#include "display_user.h"

#include "linux_user.h"
#include "x11_displays.h"

namespace orvane::platform::linux_common {

DisplayUserFinding find_display_user(LoginSessions& logind, const std::filesystem::path& socket_dir,
                                     unsigned number) {
    using Source = DisplayUserFinding::Source;
    const std::optional<XServer> server = x_server_of(number, socket_dir);
    if (!server) return {Source::no_server, std::nullopt};
    // logind's answer may be root: a root desktop session keeps root's rights.
    if (const auto user = logind.user_of_display(number)) return {Source::logind, user};
    if (server->uid != 0) return {Source::x_server, server->uid};
    return {Source::root_x_server, std::nullopt};
}

std::optional<uid_t> display_user(LoginSessions& logind, const std::filesystem::path& socket_dir, unsigned number) {
    return find_display_user(logind, socket_dir, number).uid;
}

std::string why_no_account(const DisplayUserFinding& found) {
    using Source = DisplayUserFinding::Source;
    if (found.uid && user_with_uid(*found.uid)) return "";
    const std::string uid = found.uid ? std::to_string(*found.uid) : "";
    switch (found.source) {
        case Source::no_server: return "no X server answers on this display";
        case Source::logind: return "logind's user of this display, uid " + uid + ", has no user account";
        case Source::x_server:
            return "logind knows no session on this display and its X server runs as uid " + uid +
                   ", which has no user account";
        case Source::root_x_server: break;
    }
    return "logind knows no session on this display and its X server runs as root";
}

}  // namespace orvane::platform::linux_common
