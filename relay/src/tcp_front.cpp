// The TCP relay: one framed JSON request per connection (type byte, 32-bit
// big-endian length, JSON), then the connection becomes a registration, a
// waiting viewer, or an agent's data connection joined to its viewer.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <nlohmann/json.hpp>

#include "join_pair.h"
#include "listening.h"
#include "orvane/json_text.h"
#include "orvane/relay/fronts.h"
#include "orvane/relay/request.h"
#include "orvane/relay_proof.h"
#include "orvane/relay_wire.h"
#include "write_queue.h"

namespace orvane::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using error_code = boost::system::error_code;

namespace {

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
        queue(relay_frame(connect_command(token, viewer)));
    }

private:
    // Reads one framed message; one that is too large is answered and closes.
    template <typename Then>
    void read_frame(Then then) {
        auto self = shared_from_this();
        asio::async_read(stream_, asio::buffer(header_), [self, then](error_code ec, std::size_t) {
            if (ec) return self->ended(ec);
            const std::uint32_t n = framed_length(self->header_.data());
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
            if (request.role == ROLE_AGENT_DATA) return refuse_silently("wrong relay key");
            return refuse("wrong relay key");
        }
        if (!hub_->admit_key(*admission_, address)) return close();
        if (request.role != ROLE_AGENT_DATA && !valid_device_id(request.id)) return refuse(BAD_DEVICE_ID);
        if (request.role == ROLE_AGENT) return become_agent(request);
        if (request.role == ROLE_VIEWER) return become_viewer(request.id);
        become_data(request.token);
    }

    // An agent that announces a proof gets a challenge first, and registers
    // once it has signed it.
    void become_agent(const RelayRequest& request) {
        if (!request.proof) return register_as(request.id);
        const std::string challenge = Hub::new_token();
        queue(relay_frame(challenge_message(challenge)));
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
        queue(relay_frame(accepted_reply()));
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
            self->queue(relay_frame(ping_command()));
            self->schedule_ping();
        });
    }

    void become_viewer(const std::string& id) {
        stream_.expires_never();
        auto self = shared_from_this();
        const auto error = hub_->ask_agent(id, address, hub_->config().tcp_viewer_wait, [self, id](std::shared_ptr<Channel> data) {
            if (!data) return self->refuse("the device did not connect in time");
            self->queue(relay_frame(accepted_reply()), [self, id, data] { self->join(id, data); });
        });
        if (error) refuse(*error);
    }

    void join(const std::string& id, const std::shared_ptr<Channel>& data) {
        join_pair(hub_, shared_from_this(), id, data);
    }

    void become_data(const std::string& token) {
        stream_.expires_never();
        if (!hub_->deliver(token, "", shared_from_this())) refuse_silently("unknown connect token");
    }

    void refuse(const std::string& error) {
        hub_->log("refused " + address + ": " + error);
        auto self = shared_from_this();
        queue(relay_frame(refused_reply(error)), [self] { self->close(); });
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
    void queue(Bytes bytes, std::function<void()> after = {}) {
        auto self = shared_from_this();
        out_.push(
            std::move(bytes), std::move(after),
            [self](const Bytes& b, auto done) {
                asio::async_write(self->stream_.socket(), asio::buffer(b), [done](error_code ec, std::size_t) { done(ec); });
            },
            [self](error_code ec) {
                if (ec == asio::error::no_buffer_space) self->hub_->log(unread_text(self->address));
                self->ended(ec);
            });
    }

    std::shared_ptr<Hub> hub_;
    beast::tcp_stream stream_;
    std::unique_ptr<Admission> admission_;
    std::array<std::uint8_t, 5> header_{};
    std::vector<std::uint8_t> payload_;
    WriteQueue<Bytes> out_;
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
