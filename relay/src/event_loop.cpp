#include <boost/asio/io_context.hpp>

#include "orvane/relay/fronts.h"

namespace orvane::relay {

void run_event_loop(boost::asio::io_context& io, const Hub& hub) {
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception& e) {
            hub.log(std::string("error in a connection's handler, the relay goes on: ") + e.what());
        }
    }
}

}  // namespace orvane::relay
