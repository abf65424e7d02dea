#include "framing_proxy.h"

#include <algorithm>

#include "orvane/protocol.h"
#include "orvane/tls.h"
#include "orvane/tlsutil.h"
#include "orvane/xfer.h"
#include "test_support.h"

namespace orvane::test {

namespace {

// An IDR slice header cut short: no decoder can make a picture of it.
const Bytes BROKEN_PACKET = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF, 0x12};

bool is_key_frame(const Bytes& payload) {
    bool idr = false, sps = false, pps = false;
    for (std::size_t i = VIDEO_HEADER_SIZE; i + 3 < payload.size(); ++i) {
        if (payload[i] != 0 || payload[i + 1] != 0 || payload[i + 2] != 1) continue;
        const int type = payload[i + 3] & 0x1f;
        idr = idr || type == 5;
        sps = sps || type == 7;
        pps = pps || type == 8;
        i += 2;
    }
    return idr && sps && pps;
}

}  // namespace

FramingProxy::FramingProxy(std::uint16_t agent_port)
    : agent_port_(agent_port), listener_(Listener::bind("127.0.0.1", 0)) {
    accepting_ = std::thread([this] {
        for (;;) {
            Socket sock;
            try {
                sock = listener_.accept();
            } catch (const std::exception&) {
                return;  // closed
            }
            serve(std::move(sock));
        }
    });
}

FramingProxy::~FramingProxy() {
    listener_.close();
    accepting_.join();
    {
        std::lock_guard lock(mutex_);
        for (const auto& conn : connections_) conn->close();
    }
    for (auto& pump : pumps_) pump.join();
}

void FramingProxy::serve(Socket viewer_socket) {
    std::shared_ptr<Stream> viewer, agent;
    try {
        const auto& id = test_identity();
        viewer = TlsConnection::accept(server_context(id.cert, id.key), std::move(viewer_socket), 10);
        agent = TlsConnection::connect(client_context(), Socket::connect_tcp("127.0.0.1", agent_port_, 10), "", 10);
    } catch (const std::exception&) {
        return;  // the viewer gave up, or the agent is not there: the viewer sees the connection end
    }
    std::lock_guard lock(mutex_);
    connections_.push_back(viewer);
    connections_.push_back(agent);
    pumps_.emplace_back([this, viewer, agent] { to_agent(*viewer, *agent); });
    pumps_.emplace_back([this, viewer, agent] { to_viewer(*agent, *viewer); });
}

void FramingProxy::to_agent(Stream& viewer, Stream& agent) {
    try {
        for (;;) {
            const Message msg = recv_msg(viewer);
            if (msg.type == MSG_INPUT) {
                std::lock_guard lock(mutex_);
                events_.push_back(parse_json(msg.payload.data(), msg.payload.size()));
            }
            send_msg(agent, msg.type, msg.payload.data(), msg.payload.size());
        }
    } catch (const std::exception&) {
        agent.close();
        viewer.close();
    }
}

void FramingProxy::to_viewer(Stream& agent, Stream& viewer) {
    try {
        for (;;) {
            Message msg = recv_msg(agent);
            if (msg.type == MSG_FRAME) ++frames_;
            if (msg.type == MSG_INFO || msg.type == MSG_MONITORS || msg.type == MSG_MONITOR_SHOWN) {
                json body = parse_json(msg.payload.data(), msg.payload.size());
                std::lock_guard lock(mutex_);
                if (msg.type == MSG_INFO && !hidden_features_.empty() && body.contains("features")) {
                    auto& features = body["features"];
                    for (const std::string& hidden : hidden_features_)
                        features.erase(std::remove(features.begin(), features.end(), json(hidden)), features.end());
                    const std::string text = to_json(body);
                    msg.payload.assign(text.begin(), text.end());
                }
                agent_json_.emplace_back(msg.type, std::move(body));
            }
            if (msg.type == MSG_VIDEO && msg.payload.size() > VIDEO_HEADER_SIZE) {
                if (break_next_.exchange(false)) {
                    msg.payload.resize(VIDEO_HEADER_SIZE);
                    msg.payload.insert(msg.payload.end(), BROKEN_PACKET.begin(), BROKEN_PACKET.end());
                    broke_ = true;
                }
                ++video_packets_;
                if (is_key_frame(msg.payload)) ++key_frames_;
            }
            if (msg.type == MSG_LOSSLESS) ++lossless_updates_;
            if (msg.type == MSG_LOSSLESS && msg.payload.size() >= 6 && (msg.payload[4] | msg.payload[5]) != 0)
                ++lossless_moves_;
            const bool listing = msg.type == MSG_FILE && !msg.payload.empty() && msg.payload[0] == FILE_LISTING;
            send_msg(viewer, msg.type, msg.payload.data(), msg.payload.size());
            if (listing) ++listings_;
            if (msg.type == MSG_RECT) ++rects_;
        }
    } catch (const std::exception&) {
        agent.close();
        viewer.close();
    }
}

std::vector<json> FramingProxy::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<json> FramingProxy::agent_messages(std::uint8_t type) const {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (const auto& [t, body] : agent_json_)
        if (t == type) out.push_back(body);
    return out;
}

json FramingProxy::last_event(const std::string& t) const {
    std::lock_guard lock(mutex_);
    for (auto it = events_.rbegin(); it != events_.rend(); ++it)
        if (it->is_object() && it->value("t", "") == t) return *it;
    return nullptr;
}

}  // namespace orvane::test
