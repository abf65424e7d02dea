// A connection to a desktop session's D-Bus through sd-bus, owned by one
// object (sd-bus is not thread-safe: callers serialise their calls).
#pragma once

#include <systemd/sd-bus.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform::wayland {

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;

struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

struct SlotUnref {
    void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

// An sd_bus_error freed on every path.
class BusError {
public:
    BusError() = default;
    ~BusError() { sd_bus_error_free(&error_); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    sd_bus_error* get() { return &error_; }
    // The error's name and message, or `fallback` (strerror of a failed call).
    std::string text(int result) const;

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// A Unix socket a bus address names: a file, or a name in the abstract
// namespace.
struct UnixSocketName {
    std::string name;
    bool abstract = false;
};

// One entry of a ';'-separated D-Bus address ("unix:path=/run/user/1000/bus")
// and the Unix socket it names, if it is "unix:path=" or "unix:abstract="
// (values unescaped).
struct BusAddressEntry {
    std::string text;
    std::optional<UnixSocketName> socket;
};
std::vector<BusAddressEntry> parse_bus_address(const std::string& address);

// Connects to the bus at `address` as a client. A bus belongs to its
// session's user: an agent running as root connects the socket itself, as
// `owner` (the peer credentials the bus checks are taken when the socket
// connects; as root when `owner` is root or unknown), then speaks on it.
// It takes only "unix:path=" and "unix:abstract=" entries, in order, and
// logs each other one it leaves out: sd-bus would make those with root's
// rights (tcp:, or unixexec:, which runs a program). An agent that is not
// root lets sd-bus take any address. Throws std::runtime_error with the
// reason.
BusPtr connect_session_bus(const std::string& address, std::optional<uid_t> owner);

// A socket connected to the filesystem socket `path`, connected as `owner`
// when this process is root and `owner` is another user; -1 with errno set
// when it cannot be reached.
int connect_unix_socket_as(const std::string& path, std::optional<uid_t> owner);

}  // namespace orvane::platform::wayland
