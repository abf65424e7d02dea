// A scripted agent for viewer tests: the agent's end of a real TLS
// connection whose other end a session uses, and pictures to send on it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "orvane/client.h"
#include "orvane/picture.h"
#include "test_support.h"

namespace orvane::viewer::test {

RgbPicture solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b);
Bytes frame_payload(const RgbPicture& picture);
Bytes rect_payload(int x, int y, int pic_w, int pic_h, const RgbPicture& picture);

struct AgentEnd {
    std::unique_ptr<TlsConnection> conn;

    void send(std::uint8_t type, const Bytes& payload);
    // The next input event ({"type": N, "payload": its bytes as a string}
    // for other messages), or null when nothing comes within `seconds`.
    json next_event(double seconds = 5);
    // The next event that is not an acknowledgement, or null.
    json next_non_ack(double seconds = 5);
    // True when the viewer closed its end (what it still sends is read and dropped).
    bool closed_by_viewer(double seconds = 5);
};

// A viewer-side connection with session info of w × h (and these
// features), and the agent's end.
std::pair<ClientConnection, AgentEnd> connected(int w = 64, int h = 48, std::vector<std::string> features = {});

// An H.264 stream of pictures as the agent sends it, by the agent's own
// libx264 encoder and settings (4:4:4): one Annex B packet per picture, the
// first an IDR picture with its parameter sets.
class TestVideoEncoder {
public:
    TestVideoEncoder(int w, int h);
    ~TestVideoEncoder();
    Bytes encode(const RgbPicture& picture);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A picture with a gradient that moves with `step`.
RgbPicture moving_picture(int w, int h, int step);
// The RGB picture a display-form picture holds (its fourth bytes dropped).
RgbPicture rgb_of(const Rgb32Picture& picture);
using orvane::test::psnr;

using orvane::test::eventually;

}  // namespace orvane::viewer::test
