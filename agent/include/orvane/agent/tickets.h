// Reconnect tickets: 48 hex characters handed to an admitted viewer, kept
// only as their SHA-256 in sessions.json beside the program, so a viewer can
// come back after a dropped connection or an agent restart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "orvane/platform/sessions.h"

namespace orvane::agent {

inline constexpr double TICKET_TTL = 600;
inline constexpr double TICKET_GRACE = 90;  // after the session ends

using platform::SessionId;

class TicketStore {
public:
    // Reads the file once; a missing or unreadable file, or one that is not
    // a JSON object, gives an empty store.
    explicit TicketStore(std::filesystem::path path);

    // Stores (replaces) the ticket, then rewrites the file.
    void set(const std::string& ticket, double expiry, SessionId session);
    // Removes the ticket whatever its expiry, rewrites the file and returns
    // the entry; (0, nullopt) when there was none.
    std::pair<double, std::optional<SessionId>> take(const std::string& ticket);
    // `set` for a session's own refresh: a live ticket that was taken stays
    // used up, even when its old session only ends afterwards (a viewer may
    // reconnect before the agent has noticed the drop).
    void refresh(const std::string& ticket, double expiry, SessionId session);

    // Forgets everything and reads `path` as the constructor does.
    void reload(std::filesystem::path path);

    static std::string hash(const std::string& ticket);

private:
    void load();  // with lock_ held
    void save();  // with lock_ held; failures are ignored

    std::mutex lock_;
    std::filesystem::path path_;
    std::map<std::string, std::pair<double, SessionId>> d_;
    std::set<std::string> taken_;  // hashes used up in this process
};

// 24 random bytes as 48 lowercase hex characters.
std::string new_ticket();

// Refreshes one admitted connection's ticket: expiry now + 600 s, or
// now + 90 s when `final`.
using Keep = std::function<void(bool final)>;
Keep make_keep(TicketStore& store, const std::string& ticket, SessionId session);

}  // namespace orvane::agent
