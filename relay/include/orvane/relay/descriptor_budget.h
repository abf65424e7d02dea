// Connections run out before descriptors do. A connection over the limit is
// closed at accept, and the relay goes on; a relay out of descriptors can
// no longer record a device ID, check the other instances of its ring or
// even accept the connection it would refuse.
#pragma once

#include <optional>
#include <string>

#include "orvane/relay/relay_config.h"

namespace orvane::relay {

// Raises this process's soft descriptor limit to its hard one and lowers
// `config.max_connections` to what that leaves after a reserve for files,
// health checks and refused accepts. Returns the log line when it lowered it.
std::optional<std::string> fit_connections_to_descriptors(RelayConfig& config);

}  // namespace orvane::relay
