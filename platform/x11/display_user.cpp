#include "display_user.h"

#include "x11_displays.h"

namespace orvane::platform::x11 {

std::optional<uid_t> display_user(LoginSessions& logind, const std::filesystem::path& socket_dir, unsigned number) {
    const std::optional<XServer> server = x_server_of(number, socket_dir);
    if (!server) return std::nullopt;
    // logind's answer may be root: a root desktop session keeps root's rights.
    if (const auto user = logind.user_of_display(number)) return user;
    if (server->uid != 0) return server->uid;
    return std::nullopt;
}

}  // namespace orvane::platform::x11
