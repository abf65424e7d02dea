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

namespace orvane::platform::x11 {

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

// The user of display :number whose socket lies in `socket_dir`, as the
// diagram above says; nothing when its socket is no socket.
std::optional<uid_t> display_user(LoginSessions& logind, const std::filesystem::path& socket_dir, unsigned number);

}  // namespace orvane::platform::x11
