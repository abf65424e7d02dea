// The name the system's service manager knows the session launcher by (the
// systemd unit, the Windows service): the service registers under it, the
// viewer asks about it.
#pragma once

namespace orvane {

inline constexpr const char* SERVICE_NAME = "OrvaneRemoteService";

}  // namespace orvane
