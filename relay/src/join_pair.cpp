#include "join_pair.h"

#include <utility>

namespace orvane::relay {

void join_pair(const std::shared_ptr<Hub>& hub, std::shared_ptr<Channel> viewer, const std::string& id,
               std::shared_ptr<Channel> data) {
    const std::string from = viewer->source();
    hub->log("joined viewer " + from + " with device " + id);
    splice(std::move(viewer), std::move(data), [hub, from, id](std::uint64_t up, std::uint64_t down) {
        hub->log("ended viewer " + from + " with device " + id + ": " + std::to_string(up) +
                 " bytes to the device, " + std::to_string(down) + " bytes from it");
    });
}

}  // namespace orvane::relay
