#include <array>

#include "orvane/relay/channel.h"

namespace orvane::relay {

namespace {

struct Pair : std::enable_shared_from_this<Pair> {
    std::shared_ptr<Channel> side[2];
    std::array<std::array<std::uint8_t, SPLICE_BUFFER>, 2> buffer;  // one per direction
    std::uint64_t moved[2] = {0, 0};
    int running = 2;
    bool closed = false;
    std::function<void(std::uint64_t, std::uint64_t)> ended;

    // Direction d copies side[d] → side[1 - d].
    void pump(int d) {
        auto self = shared_from_this();
        side[d]->read_some(boost::asio::buffer(buffer[d]), [self, d](boost::system::error_code ec, std::size_t n) {
            if (ec || n == 0) return self->stop(d);
            self->side[1 - d]->write(boost::asio::buffer(self->buffer[d].data(), n),
                                     [self, d, n](boost::system::error_code wec) {
                                         if (wec) return self->stop(d);
                                         self->moved[d] += n;
                                         self->pump(d);
                                     });
        });
    }

    // Either direction ending ends the pair: both sides are closed, which
    // ends the other direction's pending read or write.
    void stop(int) {
        if (!closed) {
            closed = true;
            side[0]->close();
            side[1]->close();
        }
        if (--running == 0 && ended) ended(moved[0], moved[1]);
    }
};

}  // namespace

void splice(std::shared_ptr<Channel> a, std::shared_ptr<Channel> b,
            std::function<void(std::uint64_t, std::uint64_t)> ended) {
    auto pair = std::make_shared<Pair>();
    pair->side[0] = std::move(a);
    pair->side[1] = std::move(b);
    pair->ended = std::move(ended);
    pair->pump(0);
    pair->pump(1);
}

}  // namespace orvane::relay
