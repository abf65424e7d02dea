// The TCP relay: one framed JSON request per connection (type byte, 32-bit
// big-endian length, JSON), then the connection becomes a registration, a
// waiting viewer, or an agent's data connection joined to its viewer.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <nlohmann/json.hpp>

#include <deque>

#include "listening.h"
#include "orvane/common.h"
#include "orvane/relay/fronts.h"
#include "orvane/relay/request.h"
#include "orvane/relay_proof.h"

namespace orvane::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using error_code = boost::system::error_code;

namespace {

constexpr std::uint8_t MSG_RELAY = 10;

std::vector<std::uint8_t> framed(const json& message) {
    const std::string text = to_json(message);
    std::vector<std::uint8_t> out(5 + text.size());
    out[0] = MSG_RELAY;
    const auto n = static_cast<std::uint32_t>(text.size());
    out[1] = static_cast<std::uint8_t>(n >> 24);
    out[2] = static_cast<std::uint8_t>(n >> 16);
    out[3] = static_cast<std::uint8_t>(n >> 8);
    out[4] = static_cast<std::uint8_t>(n);
    std::copy(text.begin(), text.end(), out.begin() + 5);
    return out;
}

class TcpConnection : public Channel, public AgentControl, public std::enable_shared_from_this<TcpConnection> {
public:
    TcpConnection(std::shared_ptr<Hub> hub, tcp::socket socket) : hub_(std::move(hub)), stream_(std::move(socket)) {
        error_code ec;
        const auto peer = stream_.socket().remote_endpoint(ec);
        address = ec ? "?" : peer.address().to_string();
        stream_.socket().set_option(tcp::no_delay(true), ec);
        stream_.socket().set_option(asio::socket_base::keep_alive(true), ec);
    }
    void start() {
        admission_ = hub_->admit(address);
        if (!admission_) return close();
        stream_.expires_after(seconds(hub_->config().request_timeout));
        read_frame([self = shared_from_this()](const std::vector<std::uint8_t>& payload) {
            const auto request = parse_relay_request(payload.data(), payload.size());
            if (const auto* error = std::get_if<std::string>(&request)) return self->refuse(*error);
            self->dispatch(std::get<RelayRequest>(request));
        });
    }

    // ---- Channel (once joined) ----
    void read_some(asio::mutable_buffer buffer, ReadHandler done) override {
        stream_.async_read_some(buffer, [done](error_code ec, std::size_t n) { done(ec, n); });
    }
    void write(asio::const_buffer buffer, WriteHandler done) override {
        asio::async_write(stream_, buffer, [done](error_code ec, std::size_t) { done(ec); });
    }
    void close() override {
        error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.socket().close(ec);
        if (ping_) ping_->cancel();
    }
    std::string source() const override { return address; }

    // ---- AgentControl (once registered) ----
    void send_connect(const std::string& token, const std::string& viewer) override {
        queue(framed({{"cmd", "connect"}, {"token", token}, {"viewer", viewer}}));
    }

private:
    // Reads one framed message; one that is too large is answered and closes.
    template <typename Then>
    void read_frame(Then then) {
        auto self = shared_from_this();
        asio::async_read(stream_, asio::buffer(header_), [self, then](error_code ec, std::size_t) {
            if (ec) return self->ended(ec);
            const std::uint32_t n = (std::uint32_t{self->header_[1]} << 24) | (self->header_[2] << 16) |
                                    (self->header_[3] << 8) | self->header_[4];
            if (n > self->hub_->config().max_request) return self->refuse("request too large");
            self->payload_.resize(n);
            asio::async_read(self->stream_, asio::buffer(self->payload_), [self, then](error_code ec2, std::size_t) {
                if (ec2) return self->ended(ec2);
                then(self->payload_);
            });
        });
    }

    void dispatch(const RelayRequest& request) {
        if (!hub_->key_ok(request.key)) {
            if (request.role == "agent_data") return refuse_silently("wrong relay key");
            return refuse("wrong relay key");
        }
        if (!hub_->admit_key(*admission_, address)) return close();
        if (request.role != "agent_data" && !valid_device_id(request.id)) return refuse(BAD_DEVICE_ID);
        if (request.role == "agent") return become_agent(request);
        if (request.role == "viewer") return become_viewer(request.id);
        become_data(request.token);
    }

    // An agent that announces a proof gets a challenge first, and registers
    // once it has signed it.
    void become_agent(const RelayRequest& request) {
        if (!request.proof) return register_as(request.id);
        const std::string challenge = Hub::new_token();
        queue(framed({{"challenge", challenge}}));
        read_frame([self = shared_from_this(), id = request.id, challenge](const std::vector<std::uint8_t>& payload) {
            const auto answer = json::parse(payload.begin(), payload.end(), nullptr, false);
            const auto fingerprint = check_registration_proof(answer, id, challenge);
            if (!fingerprint) return self->refuse("bad proof of the device's certificate");
            self->fingerprint = *fingerprint;
            self->register_as(id);
        });
    }

    void register_as(const std::string& id) {
        if (const auto error = hub_->register_agent(id, shared_from_this())) return refuse(*error);
        id_ = id;
        queue(framed({{"ok", true}}));
        ping_ = std::make_unique<asio::steady_timer>(stream_.get_executor());
        schedule_ping();
        listen_as_agent();
    }

    // Whatever a registered agent sends (its pongs) only shows it is alive.
    void listen_as_agent() {
        stream_.expires_after(seconds(hub_->config().idle_limit));
        read_frame([self = shared_from_this()](const std::vector<std::uint8_t>&) { self->listen_as_agent(); });
    }

    void schedule_ping() {
        ping_->expires_after(seconds(hub_->config().ping_every));
        ping_->async_wait([self = shared_from_this()](error_code ec) {
            if (ec) return;
            self->queue(framed({{"cmd", "ping"}}));
            self->schedule_ping();
        });
    }

    void become_viewer(const std::string& id) {
        stream_.expires_never();
        auto self = shared_from_this();
        const auto error = hub_->ask_agent(id, address, hub_->config().tcp_viewer_wait, [self, id](std::shared_ptr<Channel> data) {
            if (!data) return self->refuse("the device did not connect in time");
            self->queue(framed({{"ok", true}}), [self, id, data] { self->join(id, data); });
        });
        if (error) refuse(*error);
    }

    void join(const std::string& id, const std::shared_ptr<Channel>& data) {
        auto hub = hub_;
        const std::string viewer = address;
        hub->log("joined viewer " + viewer + " with device " + id);
        splice(shared_from_this(), data, [hub, viewer, id](std::uint64_t up, std::uint64_t down) {
            hub->log("ended viewer " + viewer + " with device " + id + ": " + std::to_string(up) +
                    " bytes to the device, " + std::to_string(down) + " bytes from it");
        });
    }

    void become_data(const std::string& token) {
        stream_.expires_never();
        if (!hub_->deliver(token, "", shared_from_this())) refuse_silently("unknown connect token");
    }

    void refuse(const std::string& error) {
        hub_->log("refused " + address + ": " + error);
        auto self = shared_from_this();
        queue(framed({{"ok", false}, {"error", error}}), [self] { self->close(); });
    }

    void refuse_silently(const std::string& why) {
        hub_->log("refused " + address + ": " + why);
        close();
    }

    void ended(error_code) {
        if (!id_.empty()) {
            hub_->unregister_agent(id_, this);
            id_.clear();
        }
        close();
    }

    // Writes go out one after another; `after` runs once this one is out.
    void queue(std::vector<std::uint8_t> bytes, std::function<void()> after = {}) {
        out_.push_back({std::move(bytes), std::move(after)});
        if (out_.size() == 1) write_next();
    }
    void write_next() {
        auto self = shared_from_this();
        asio::async_write(stream_.socket(), asio::buffer(out_.front().bytes), [self](error_code ec, std::size_t) {
            auto after = std::move(self->out_.front().after);
            self->out_.pop_front();
            if (ec) return self->ended(ec);
            if (after) after();
            if (!self->out_.empty()) self->write_next();
        });
    }

    struct Outgoing {
        std::vector<std::uint8_t> bytes;
        std::function<void()> after;
    };
    std::shared_ptr<Hub> hub_;
    beast::tcp_stream stream_;
    std::unique_ptr<Admission> admission_;
    std::array<std::uint8_t, 5> header_{};
    std::vector<std::uint8_t> payload_;
    std::deque<Outgoing> out_;
    std::string id_;
    std::unique_ptr<asio::steady_timer> ping_;
};

}  // namespace

std::uint16_t start_tcp_front(const std::shared_ptr<Hub>& hub, const tcp::endpoint& endpoint) {
    const auto acceptor = listening_acceptor(*hub, endpoint);
    const auto port = acceptor->local_endpoint().port();
    accept_forever(hub, acceptor, [hub](tcp::socket socket) { std::make_shared<TcpConnection>(hub, std::move(socket))->start(); });
    return port;
}

}  // namespace orvane::relay
