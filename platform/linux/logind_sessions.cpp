// The display's user as logind knows it, through sd-login (no text of
// another program is parsed).
#include <systemd/sd-login.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "display_user.h"
#include "x11_displays.h"

namespace orvane::platform::linux_common {

namespace {

using Owned = std::unique_ptr<char, decltype(&std::free)>;

class LogindSessions : public LoginSessions {
public:
    std::optional<uid_t> user_of_display(unsigned number) override {
        char** raw = nullptr;
        const int count = sd_get_sessions(&raw);
        if (count < 0 || !raw) return std::nullopt;
        std::set<uid_t> users, active;
        for (int i = 0; i < count; ++i) {
            const Owned session(raw[i], &std::free);
            char* display = nullptr;
            if (sd_session_get_display(session.get(), &display) < 0 || !display) continue;
            const Owned owned_display(display, &std::free);
            if (session_of_display(display) != number + 1) continue;  // ":N" and ":N.S" only
            char* state = nullptr;
            if (sd_session_get_state(session.get(), &state) < 0 || !state) continue;
            const bool closing = std::string(state) == "closing";
            std::free(state);
            uid_t uid = 0;
            if (closing || sd_session_get_uid(session.get(), &uid) < 0) continue;
            users.insert(uid);
            if (sd_session_is_active(session.get()) > 0) active.insert(uid);
        }
        std::free(raw);
        if (users.size() == 1) return *users.begin();
        if (active.size() == 1) return *active.begin();
        return std::nullopt;
    }
};

}  // namespace

std::shared_ptr<LoginSessions> logind_sessions() { return std::make_shared<LogindSessions>(); }

}  // namespace orvane::platform::linux_common
