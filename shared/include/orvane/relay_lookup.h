// The relay's lookup of a device: whether it is online and its LAN
// addresses, asked over HTTPS. Only viewers ask, so this lives in a library
// of its own (orvane::relay_lookup) that the agent does not link: the
// Windows agent needs no HTTP client.
#pragma once

#include <string>

#include "orvane/json_text.h"

namespace orvane {

// The relay's JSON answer about device `id` ({"online": ..., "lan": [...]}),
// over HTTPS with the certificate verified (HTTP for a ws:// base). Throws
// Error on any failure.
json lookup(const std::string& base, const std::string& key, const std::string& id, double timeout = 6);

}  // namespace orvane
