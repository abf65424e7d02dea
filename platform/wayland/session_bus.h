// A connection to a desktop session's D-Bus through sd-bus, owned by one
// object (sd-bus is not thread-safe: callers serialise their calls).
#pragma once

#include <systemd/sd-bus.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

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

// The filesystem socket of a "unix:path=..." bus address (the first such
// entry of a ';'-separated list); nothing for any other kind of address.
std::optional<std::string> unix_socket_path(const std::string& address);

// Connects to the bus at `address` as a client. A bus belongs to its
// session's user and accepts only that user: an agent running as root
// makes the socket connection as `owner` (the peer credentials the bus
// checks are taken when the socket connects), then speaks on it itself.
// Throws std::runtime_error with the reason.
BusPtr connect_session_bus(const std::string& address, std::optional<uid_t> owner);

// A socket connected to the filesystem socket `path`, connected as `owner`
// when this process is root and `owner` is another user; -1 with errno set
// when it cannot be reached.
int connect_unix_socket_as(const std::string& path, std::optional<uid_t> owner);

}  // namespace orvane::platform::wayland
