#include "orvane/relay/hub.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <stdexcept>

#include "orvane/random_hex.h"
#include "orvane/relay/request.h"
#include "orvane/utf8.h"

namespace orvane::relay {

namespace {

// SHA-256 of a text, so keys of any length compare in constant time.
std::array<unsigned char, 32> digest(const std::string& text) {
    std::array<unsigned char, 32> out{};
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

}  // namespace

std::string source_bucket(const std::string& address) {
    boost::system::error_code ec;
    const auto parsed = boost::asio::ip::make_address(address, ec);
    if (ec || !parsed.is_v6() || parsed.to_v6().is_v4_mapped()) return address;
    auto bytes = parsed.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

Admission::~Admission() { hub_.release(*this); }

Hub::Hub(boost::asio::io_context& io, RelayConfig config, Log log)
    : io_(io),
      config_(std::move(config)),
      log_(std::move(log)),
      bindings_(config_.id_file),
      new_ids_(config_.new_ids_per_source, config_.new_ids_per_key),
      tidy_timer_(io),
      handshake_tokens_(handshake_burst()),
      handshake_refill_(std::chrono::steady_clock::now()) {
    tidy_ids();
}

void Hub::tidy_ids() {
    try {
        const std::size_t dropped = bindings_.tidy(std::chrono::hours(24) * config_.ids_unused_days);
        if (dropped)
            log("dropped " + std::to_string(dropped) + " device ID bindings unused for " +
                std::to_string(config_.ids_unused_days) + " days");
    } catch (const std::exception& e) {
        log(std::string("cannot tidy the device IDs file: ") + e.what());
    }
    tidy_timer_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(config_.ids_tidy_every)));
    tidy_timer_.async_wait([this](boost::system::error_code ec) {
        if (!ec) tidy_ids();
    });
}

void Hub::log(const std::string& line) const { log_(log_safe(line)); }

bool Hub::key_ok(const std::string& presented) const {
    if (config_.open) return true;
    const auto a = digest(presented), b = digest(config_.key);
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::unique_ptr<Admission> Hub::admit(const std::string& source) {
    if (connections_ >= config_.max_connections) {
        log("refused " + source + ": too many connections (" + std::to_string(connections_) + ")");
        return nullptr;
    }
    std::string bucket = source_bucket(source);
    std::size_t& mine = per_source_[bucket];
    if (mine >= config_.max_per_source) {
        log("refused " + source + ": too many connections from this address");
        return nullptr;
    }
    ++mine;
    ++connections_;
    return std::unique_ptr<Admission>(new Admission(*this, std::move(bucket)));
}

bool Hub::admit_key(Admission& admission, const std::string& source) {
    if (admission.keyed_) return true;
    if (keyed_ >= config_.max_per_key) {
        log("refused " + source + ": too many connections with the relay key (" + std::to_string(keyed_) + ")");
        return false;
    }
    admission.keyed_ = true;
    ++keyed_;
    return true;
}

std::unique_ptr<Admission> Hub::admit_from_proxy(const std::string& proxy) {
    if (connections_ >= config_.max_connections) {
        log("refused " + proxy + ": too many connections (" + std::to_string(connections_) + ")");
        return nullptr;
    }
    ++connections_;
    return std::unique_ptr<Admission>(new Admission(*this, std::nullopt));
}

bool Hub::trusted_proxy(const std::string& address) const {
    const auto& proxies = config_.trusted_proxies;
    return std::find(proxies.begin(), proxies.end(), address) != proxies.end();
}

void Hub::release(Admission& admission) {
    if (admission.keyed_) --keyed_;
    --connections_;
    if (!admission.bucket_) return;
    const auto it = per_source_.find(*admission.bucket_);
    if (it != per_source_.end() && --it->second == 0) per_source_.erase(it);
}

bool Hub::take_handshake(const std::string& source) {
    const auto now = std::chrono::steady_clock::now();
    const double rate = config_.handshakes_per_second;
    handshake_tokens_ = std::min(handshake_burst(),
                                 handshake_tokens_ + rate * std::chrono::duration<double>(now - handshake_refill_).count());
    handshake_refill_ = now;
    if (handshake_tokens_ < 1) {
        log("refused " + source + ": too many TLS handshakes");
        return false;
    }
    handshake_tokens_ -= 1;
    return true;
}

std::optional<std::string> Hub::register_agent(const std::string& id, std::shared_ptr<AgentControl> agent) {
    const auto bound = bindings_.bound(id);
    if (bound && agent->fingerprint != *bound) {
        log("refused registration of " + id + " from " + agent->address + ": the ID is bound to certificate " + *bound +
            (agent->fingerprint.empty() ? " and no proof was given" : ", this one is " + agent->fingerprint));
        return "device ID " + id + " belongs to another certificate";
    }
    if (bound) {
        record_use(id);
    } else if (!agent->fingerprint.empty()) {
        if (auto refused = bind_new(id, *agent)) return refused;
    }
    auto& slot = agents_[id];
    if (const auto old = slot.lock()) {
        log("registration of " + id + " from " + agent->address + " replaces the one from " + old->address);
        slot = agent;
        old->close();
    } else {
        slot = agent;
    }
    log("registered " + id + " from " + agent->address);
    return std::nullopt;
}

std::optional<std::string> Hub::bind_new(const std::string& id, const AgentControl& agent) {
    const auto refused = [&](const std::string& why, const std::string& error) {
        log("refused registration of " + id + " from " + agent.address + ": " + why);
        return std::optional<std::string>(error);
    };
    switch (new_ids_.take(source_bucket(agent.address), std::chrono::steady_clock::now())) {
    case NewIdQuota::Verdict::source_full:
        return refused(std::to_string(config_.new_ids_per_source) + " new device IDs from this address this hour",
                       "too many new device IDs from this address, try again in an hour");
    case NewIdQuota::Verdict::all_full:
        return refused(std::to_string(config_.new_ids_per_key) + " new device IDs in all this hour",
                       "too many new device IDs on this relay, try again in an hour");
    case NewIdQuota::Verdict::granted:
        break;
    }
    try {
        bindings_.bind(id, agent.fingerprint);
    } catch (const std::exception& e) {
        log("cannot bind " + id + ": " + e.what());
        return std::string("the relay cannot record the device ID");
    }
    log("bound " + id + " to certificate " + agent.fingerprint);
    return std::nullopt;
}

void Hub::record_use(const std::string& id) {
    try {
        bindings_.used(id);
    } catch (const std::exception& e) {
        log("cannot record the use of " + id + ": " + e.what());
    }
}

void Hub::unregister_agent(const std::string& id, const AgentControl* agent) {
    const auto it = agents_.find(id);
    if (it == agents_.end()) return;
    const auto current = it->second.lock();
    if (current && current.get() != agent) return;
    agents_.erase(it);
    log("unregistered " + id);
}

std::shared_ptr<AgentControl> Hub::agent(const std::string& id) const {
    const auto it = agents_.find(id);
    return it == agents_.end() ? nullptr : it->second.lock();
}

std::vector<std::string> Hub::balanced_ids() const {
    std::vector<std::string> ids;
    for (const auto& [id, weak] : agents_)
        if (const auto a = weak.lock(); a && a->balanced) ids.push_back(id);
    return ids;
}

void Hub::hand_back(const std::string& id, const std::string& owner) {
    const auto it = agents_.find(id);
    if (it == agents_.end()) return;
    const auto a = it->second.lock();
    agents_.erase(it);
    if (!a) return;
    log("handed back " + id + " from " + a->address + ": " + owner + " owns it now");
    a->close();
}

std::string Hub::new_token() {
    return random_hex(16);
}

std::optional<std::string> Hub::ask_agent(const std::string& id, const std::string& viewer, double wait,
                                          Joined joined) {
    const auto target = agent(id);
    if (!target) return "device " + id + " is not online";
    std::size_t waiting_for_it = 0;
    for (const auto& [token, w] : waiting_)
        if (w.id == id) ++waiting_for_it;
    if (waiting_for_it >= config_.max_waiting_per_device) return "too many viewers are waiting for device " + id;

    const std::string token = new_token();
    Waiting w{id, std::move(joined), std::make_unique<boost::asio::steady_timer>(io_)};
    w.expiry->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::min(wait, config_.token_lifetime))));
    w.expiry->async_wait([this, token](boost::system::error_code ec) {
        if (!ec) expire(token);
    });
    waiting_.emplace(token, std::move(w));
    target->send_connect(token, viewer);
    return std::nullopt;
}

void Hub::expire(const std::string& token) {
    const auto it = waiting_.find(token);
    if (it == waiting_.end()) return;
    Joined joined = std::move(it->second.joined);
    log("no data connection from device " + it->second.id + " in time");
    waiting_.erase(it);
    joined(nullptr);
}

bool Hub::waiting_for(const std::string& token, const std::string& id) const {
    const auto it = waiting_.find(token);
    return it != waiting_.end() && (id.empty() || it->second.id == id);
}

bool Hub::deliver(const std::string& token, const std::string& id, std::shared_ptr<Channel> data) {
    if (!waiting_for(token, id)) return false;
    const auto it = waiting_.find(token);
    Joined joined = std::move(it->second.joined);
    it->second.expiry->cancel();
    waiting_.erase(it);
    joined(std::move(data));
    return true;
}

}  // namespace orvane::relay
