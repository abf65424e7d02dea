// The WebSocket front's sessions: one HTTP(S) request each, upgraded to a
// WebSocket on /agent, /data and /viewer, JSON on /lookup, "ok" on
// /healthz; written once for plain and TLS streams. Included only by
// web_session_plain.cpp and web_session_tls.cpp, which make one stream type
// each, so that the two compile side by side.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <nlohmann/json.hpp>

#include <map>

#include "join_pair.h"
#include "listening.h"
#include "orvane/json_text.h"
#include "orvane/relay/fronts.h"
#include "orvane/relay/request.h"
#include "orvane/relay_proof.h"
#include "orvane/relay_wire.h"
#include "web_serve.h"
#include "write_queue.h"

namespace orvane::relay::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using json = nlohmann::json;


// Largest WebSocket message the relay takes in (the agent's bridge sends up
// to 256 KiB at a time).
inline constexpr std::size_t MAX_MESSAGE = 1 << 20;

inline std::string param(const Target& t, const char* name) {
    const auto it = t.query.find(name);
    return it == t.query.end() ? "" : it->second;
}

// One WebSocket after the upgrade: a byte channel once joined, an agent's
// control connection once registered. Writes are queued, one at a time.
template <typename Next>
class WsLink : public Channel, public AgentControl, public std::enable_shared_from_this<WsLink<Next>> {
public:
    WsLink(std::shared_ptr<Hub> hub, std::unique_ptr<Admission> admission, websocket::stream<Next> ws, std::string from)
        : hub_(std::move(hub)), admission_(std::move(admission)), ws_(std::move(ws)) {
        address = std::move(from);
        balanced = true;
        ws_.read_message_max(MAX_MESSAGE);
        ws_.auto_fragment(false);
    }

    // ---- Channel ----
    void read_some(asio::mutable_buffer buffer, ReadHandler done) override {
        ws_.async_read_some(buffer, [done](error_code ec, std::size_t n) { done(ec, n); });
    }
    void write(asio::const_buffer buffer, WriteHandler done) override {
        ws_.binary(true);
        ws_.async_write(buffer, [done](error_code ec, std::size_t) { done(ec); });
    }
    void close() override {
        error_code ec;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(ws_).socket().close(ec);
    }
    std::string source() const override { return address; }
    websocket::stream<Next>& socket_for_accept() { return ws_; }

    // ---- AgentControl ----
    void send_connect(const std::string& token, const std::string& viewer) override {
        send_text(to_json(connect_command(token, viewer)));
    }

    // Texts go out one after another; `after` runs once this one is out.
    void send_text(std::string text, std::function<void()> after = {}) {
        auto self = this->shared_from_this();
        out_.push(
            std::move(text), std::move(after),
            [self](const std::string& t, auto done) {
                self->ws_.text(true);
                self->ws_.async_write(asio::buffer(t), [done](error_code ec, std::size_t) { done(ec); });
            },
            [self](error_code ec) {
                if (ec == asio::error::no_buffer_space) self->hub_->log(unread_text(self->address));
                self->close();
            });
    }

    void register_as(const std::string& id) {
        if (const auto error = hub_->register_agent(id, this->shared_from_this())) return refuse(*error);
        send_text(to_json(accepted_reply()));
        serve_agent(id);
    }

    // An agent that announced a proof signs a challenge before it registers.
    void prove_then_register(const std::string& id) {
        const std::string challenge = Hub::new_token();
        send_text(to_json(challenge_message(challenge)));
        const auto wait = seconds(hub_->config().request_timeout);
        ws_.set_option(websocket::stream_base::timeout{wait, wait, false});
        auto self = this->shared_from_this();
        ws_.async_read(in_, [self, id, challenge](error_code ec, std::size_t) {
            if (ec) return self->close();
            const auto answer = json::parse(beast::buffers_to_string(self->in_.data()), nullptr, false);
            self->in_.consume(self->in_.size());
            const auto fingerprint = check_registration_proof(answer, id, challenge);
            if (!fingerprint) return self->refuse("bad proof of the device's certificate");
            self->fingerprint = *fingerprint;
            self->register_as(id);
        });
    }

    // Registered: answers "ping" with "pong" and ignores everything else,
    // until the connection ends.
    void serve_agent(const std::string& id) {
        id_ = id;
        websocket::stream_base::timeout t{seconds(hub_->config().request_timeout),
                                          seconds(hub_->config().idle_limit), true};
        ws_.set_option(t);
        listen();
    }

    void refuse(const std::string& error) {
        hub_->log("refused " + address + ": " + error);
        auto self = this->shared_from_this();
        send_text(to_json(refused_reply(error)), [self] { self->close(); });
    }

    void join(const std::string& id, const std::shared_ptr<Channel>& data) {
        join_pair(hub_, this->shared_from_this(), id, data);
    }

private:
    void listen() {
        auto self = this->shared_from_this();
        ws_.async_read(in_, [self](error_code ec, std::size_t) {
            if (ec) {
                self->hub_->unregister_agent(self->id_, self.get());
                return self->close();
            }
            const bool ping = self->ws_.got_text() && beast::buffers_to_string(self->in_.data()) == WS_PING;
            self->in_.consume(self->in_.size());
            if (ping) self->send_text(WS_PONG);
            self->listen();
        });
    }

    std::shared_ptr<Hub> hub_;
    std::unique_ptr<Admission> admission_;
    websocket::stream<Next> ws_;
    beast::flat_buffer in_;
    WriteQueue<std::string> out_;
    std::string id_;
};

// One HTTP(S) connection: reads one request and answers or upgrades it.
template <typename Stream>
class WebSession : public std::enable_shared_from_this<WebSession<Stream>> {
public:
    template <typename... Args>
    WebSession(std::shared_ptr<Hub> hub, std::string from, Args&&... args)
        : hub_(std::move(hub)), address_(std::move(from)), stream_(std::forward<Args>(args)...) {}
    void start() {
        admission_ = hub_->trusted_proxy(address_) ? hub_->admit_from_proxy(address_) : hub_->admit(address_);
        if (!admission_) return;
        beast::get_lowest_layer(stream_).expires_after(seconds(hub_->config().request_timeout));
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            read_request();
        } else {
            if (!hub_->take_handshake(address_)) return;
            auto self = this->shared_from_this();
            stream_.async_handshake(asio::ssl::stream_base::server, [self](error_code ec) {
                if (!ec) self->read_request();
            });
        }
    }

private:
    void read_request() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(hub_->config().max_request));
        parser_->body_limit(0);
        auto self = this->shared_from_this();
        http::async_read(stream_, buffer_, *parser_, [self](error_code ec, std::size_t) {
            if (ec == http::error::header_limit) return self->respond(http::status::request_header_fields_too_large, "request too large");
            if (ec) return;
            self->route(self->parser_->get());
        });
    }

    void route(http::request<http::empty_body>& req) {
        const Target t = parse_target(std::string_view(req.target().data(), req.target().size()));
        if (t.path == "/healthz") return respond(http::status::ok, "ok\n");
        if (t.path != "/agent" && t.path != "/data" && t.path != "/viewer" && t.path != "/lookup")
            return respond(http::status::not_found, "not found");
        if (req.method() != http::verb::get) return respond(http::status::method_not_allowed, "GET only");
        if (hub_->trusted_proxy(address_) && !take_forwarded_address(req)) return;
        if (!hub_->key_ok(param(t, "key"))) return refuse(http::status::forbidden, "wrong relay key");
        if (!hub_->admit_key(*admission_, address_)) return shut();
        const std::string id = param(t, "id");
        if (!valid_device_id(id)) return refuse(http::status::bad_request, BAD_DEVICE_ID);
        if (t.path == "/lookup") {
            const auto agent = hub_->agent(id);
            json answer{{"online", agent != nullptr}, {"lan", agent ? agent->lan : std::vector<std::string>{}}};
            if (agent && !agent->fingerprint.empty()) answer["fingerprint"] = agent->fingerprint;
            return respond(http::status::ok, to_json(answer), "application/json");
        }
        if (!websocket::is_upgrade(req)) return respond(http::status::bad_request, "WebSocket upgrade expected");
        const std::string token = param(t, "token");
        if (t.path == "/data" && !hub_->waiting_for(token, id)) return refuse(http::status::forbidden, "unknown connect token");
        upgrade(req, t.path, id, token, parse_lan_list(param(t, "lan")), param(t, "proof") == "1");
    }

    // The client behind the proxy: the last X-Forwarded-For header's last
    // address (the proxy appends its own), admitted as that address.
    bool take_forwarded_address(const http::request<http::empty_body>& req) {
        std::optional<std::string> client;
        for (auto [it, end] = req.equal_range("X-Forwarded-For"); it != end; ++it)
            client = forwarded_address(std::string_view(it->value().data(), it->value().size()));
        if (!client) {
            refuse(http::status::bad_request, "no client address from the proxy");
            return false;
        }
        auto admission = hub_->admit(*client);
        if (!admission) {
            shut();
            return false;
        }
        admission_ = std::move(admission);
        address_ = *client;
        return true;
    }

    void upgrade(http::request<http::empty_body>& req, const std::string& path, const std::string& id,
                 const std::string& token, std::vector<std::string> lan, bool proof) {
        beast::get_lowest_layer(stream_).expires_never();
        auto link = std::make_shared<WsLink<Stream>>(hub_, std::move(admission_), websocket::stream<Stream>(std::move(stream_)),
                                                     address_);
        auto& ws = link->socket_for_accept();
        auto hub = hub_;
        ws.async_accept(req, [link, hub, path, id, token, lan = std::move(lan), proof](error_code ec) mutable {
            if (ec) return;
            if (path == "/agent") {
                link->lan = std::move(lan);
                if (proof) return link->prove_then_register(id);
                link->register_as(id);
            } else if (path == "/data") {
                if (!hub->deliver(token, id, link)) link->refuse("unknown connect token");
            } else {
                const auto error = hub->ask_agent(id, link->address, hub->config().web_viewer_wait,
                                                  [link, id](std::shared_ptr<Channel> data) {
                    if (!data) return link->refuse("the device did not connect in time");
                    link->send_text(to_json(accepted_reply()), [link, id, data] { link->join(id, data); });
                });
                if (error) link->refuse(*error);
            }
        });
    }

    void refuse(http::status status, const std::string& error) {
        hub_->log("refused " + address_ + ": " + error);
        respond(status, error);
    }

    void respond(http::status status, std::string body, const char* type = "text/plain") {
        auto res = std::make_shared<http::response<http::string_body>>(status, 11);
        res->set(http::field::server, "orvane-relay");
        res->set(http::field::content_type, type);
        res->keep_alive(false);
        res->body() = std::move(body);
        res->prepare_payload();
        auto self = this->shared_from_this();
        http::async_write(stream_, *res, [self, res](error_code, std::size_t) { self->shut(); });
    }

    void shut() {
        error_code ec;
        beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(stream_).close();
    }

    std::shared_ptr<Hub> hub_;
    std::string address_;
    std::unique_ptr<Admission> admission_;
    Stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
};

}  // namespace orvane::relay::web
