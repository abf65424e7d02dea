#include "orvane/relay/descriptor_budget.h"

#include <sys/resource.h>

namespace orvane::relay {

namespace {

// Standard streams, the listeners, the event loop's own, the --ids file
// and the accept that a refusal needs, with room to spare.
constexpr rlim_t RESERVE = 32;

}  // namespace

std::optional<std::string> fit_connections_to_descriptors(RelayConfig& config) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    // One health check in flight per other instance of the ring.
    const rlim_t reserve = RESERVE + config.ring.size();
    const rlim_t usable = limit.rlim_cur > 2 * reserve ? limit.rlim_cur - reserve : limit.rlim_cur / 2;
    if (config.max_connections <= usable) return std::nullopt;
    config.max_connections = static_cast<std::size_t>(usable);
    return "only " + std::to_string(limit.rlim_cur) + " file descriptors: at most " + std::to_string(usable) +
           " connections (raise LimitNOFILE or ulimit -n for more)";
}

}  // namespace orvane::relay
