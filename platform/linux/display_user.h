// Who works at an X display, for the rights the agent gives its viewers
// and the identity its prompt runs under. The owner of the display's
// socket says nothing: servers started by a display manager or startx run
// as root, and anyone may put a link in the socket folder.
//
//   display_user ── logind's session on the display, if logind knows one
//                └─ else the X server's own user (peer credentials),
//                   unless that is root
//                └─ else nothing: the user cannot be told
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace orvane::platform::linux_common {

// The login manager's view of displays.
class LoginSessions {
public:
    virtual ~LoginSessions() = default;
    // The user of the session on display :number; nothing when logind does
    // not run, knows no session there, or knows sessions of several users
    // there of which none is active.
    virtual std::optional<uid_t> user_of_display(unsigned number) = 0;
};

// logind, through sd-login.
std::shared_ptr<LoginSessions> logind_sessions();

// What display_user found out about a display, and from whom.
struct DisplayUserFinding {
    enum class Source { no_server, logind, x_server, root_x_server };
    Source source = Source::no_server;
    std::optional<uid_t> uid;  // logind's user or the non-root X server's
};
DisplayUserFinding find_display_user(LoginSessions& logind, const std::filesystem::path& socket_dir, unsigned number);

// The user of display :number whose socket lies in `socket_dir`, as the
// diagram above says; nothing when its socket is no socket.
std::optional<uid_t> display_user(LoginSessions& logind, const std::filesystem::path& socket_dir, unsigned number);

// Why no user account stands behind what was found, in words for a
// refusal ("... its X server runs as root"); "" when the account exists.
std::string why_no_account(const DisplayUserFinding& found);

}  // namespace orvane::platform::linux_common
