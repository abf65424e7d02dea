// Joining a waiting viewer with its device's data connection, for both
// fronts: the pair is spliced and logged when it joins and when it ends.
#pragma once

#include <memory>
#include <string>

#include "orvane/relay/channel.h"
#include "orvane/relay/hub.h"

namespace orvane::relay {

void join_pair(const std::shared_ptr<Hub>& hub, std::shared_ptr<Channel> viewer, const std::string& id,
               std::shared_ptr<Channel> data);

}  // namespace orvane::relay
