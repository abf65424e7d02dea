#include "orvane/relay/ring_keeper.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "listening.h"

namespace orvane::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using clock = std::chrono::steady_clock;

namespace {

// One health check: GET /healthz, up on "200", within `timeout`.
struct HealthCheck {
    HealthCheck(asio::io_context& io, const RingMember& m) : stream(io) {
        const bool v6 = m.host.find(':') != std::string::npos;
        request.set(http::field::host, (v6 ? "[" + m.host + "]" : m.host) + ":" + std::to_string(m.port));
        request.set(http::field::connection, "close");
    }
    beast::tcp_stream stream;
    http::request<http::empty_body> request{http::verb::get, "/healthz", 11};
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
};

}  // namespace

std::shared_ptr<RingKeeper> RingKeeper::start(std::shared_ptr<Hub> hub) {
    auto keeper = std::shared_ptr<RingKeeper>(new RingKeeper(std::move(hub)));
    keeper->hub_->log("ring of " + std::to_string(keeper->members_.size()) + " instances, this one is id " +
                      std::to_string(keeper->config_.ring_id));
    keeper->tick();
    return keeper;
}

RingKeeper::RingKeeper(std::shared_ptr<Hub> hub)
    : hub_(std::move(hub)),
      config_(hub_->config()),
      ring_(config_.ring, {}),
      tick_timer_(hub_->io()),
      hand_back_timer_(hub_->io()) {
    for (const auto& m : config_.ring) members_.push_back(Member{m, true, config_.ring_rise, false});
    ring_ = Ring(config_.ring, up());
}

std::set<unsigned> RingKeeper::up() const {
    std::set<unsigned> ids{config_.ring_id};
    for (const auto& m : members_)
        if (m.up) ids.insert(m.member.id);
    return ids;
}

const RingMember* RingKeeper::member(unsigned id) const {
    for (const auto& m : members_)
        if (m.member.id == id) return &m.member;
    return nullptr;
}

void RingKeeper::tick() {
    for (std::size_t i = 0; i < members_.size(); ++i)
        if (members_[i].member.id != config_.ring_id && !members_[i].checking) check(i);
    sweep();
    tick_timer_.expires_after(seconds(config_.ring_check_every));
    tick_timer_.async_wait([self = shared_from_this()](error_code ec) {
        if (!ec) self->tick();
    });
}

void RingKeeper::check(std::size_t index) {
    const RingMember& m = members_[index].member;
    error_code ec;
    const auto address = asio::ip::make_address(m.host, ec);
    if (ec) return report(index, false);
    members_[index].checking = true;
    auto c = std::make_shared<HealthCheck>(hub_->io(), m);
    c->stream.expires_after(seconds(config_.ring_check_every));
    auto self = shared_from_this();
    c->stream.async_connect(tcp::endpoint(address, m.port), [self, c, index](error_code ec) {
        if (ec) return self->report(index, false);
        http::async_write(c->stream, c->request, [self, c, index](error_code ec, std::size_t) {
            if (ec) return self->report(index, false);
            http::async_read(c->stream, c->buffer, c->response, [self, c, index](error_code ec, std::size_t) {
                self->report(index, !ec && c->response.result() == http::status::ok);
                c->stream.close();
            });
        });
    });
}

// The balancer's counting: health runs from 0 to rise + fall - 1, up from
// `rise`; a failure while up steps down, and below `rise` the member is down
// and starts again from 0.
void RingKeeper::report(std::size_t index, bool ok) {
    Member& m = members_[index];
    m.checking = false;
    const unsigned top = config_.ring_rise + config_.ring_fall - 1;
    const bool was_up = m.up;
    if (ok) {
        if (m.health < top) ++m.health;
        if (!m.up && m.health >= config_.ring_rise) {
            m.up = true;
            m.health = top;
        }
    } else if (m.up && m.health > config_.ring_rise) {
        --m.health;
    } else {
        m.up = false;
        m.health = 0;
    }
    if (m.up == was_up) return;
    hub_->log("ring: " + m.member.name + " (id " + std::to_string(m.member.id) + ") is " + (m.up ? "up" : "down"));
    ring_ = Ring(config_.ring, up());
    sweep();
}

std::vector<clock::time_point> RingKeeper::hand_back_times(clock::time_point found, std::size_t count, double settle,
                                                           double over) {
    std::vector<clock::time_point> times;
    for (std::size_t i = 0; i < count; ++i)
        times.push_back(found + seconds(settle + over * static_cast<double>(i) / static_cast<double>(count)));
    return times;
}

void RingKeeper::sweep() {
    std::vector<std::string> found;
    for (const auto& id : hub_->balanced_ids()) {
        const auto owner = ring_.owner(id);
        if (owner && *owner != config_.ring_id && !pending_.count(id)) found.push_back(id);
    }
    if (found.empty()) return;
    // Long enough for this view and the balancer's to agree after a change.
    const double settle = config_.ring_check_every * std::max(config_.ring_rise, config_.ring_fall);
    const auto times = hand_back_times(clock::now(), found.size(), settle, config_.hand_back_over);
    for (std::size_t i = 0; i < found.size(); ++i) {
        pending_.insert(found[i]);
        due_.emplace(times[i], found[i]);
    }
    hub_->log("ring: " + std::to_string(found.size()) + " registrations belong to other instances; handing them back over " +
              std::to_string(static_cast<int>(settle + config_.hand_back_over)) + " s");
    arm_hand_backs();
}

void RingKeeper::arm_hand_backs() {
    if (due_.empty()) return;
    hand_back_timer_.expires_at(due_.begin()->first);
    hand_back_timer_.async_wait([self = shared_from_this()](error_code ec) {
        if (!ec) self->hand_back_due();
    });
}

void RingKeeper::hand_back_due() {
    const auto now = clock::now();
    while (!due_.empty() && due_.begin()->first <= now) {
        const std::string id = due_.begin()->second;
        due_.erase(due_.begin());
        pending_.erase(id);
        const auto owner = ring_.owner(id);
        if (!owner || *owner == config_.ring_id) continue;  // the view changed back: it stays
        const auto agent = hub_->agent(id);
        if (!agent || !agent->balanced) continue;
        hub_->hand_back(id, member(*owner)->name);
    }
    arm_hand_backs();
}

}  // namespace orvane::relay
