#include "orvane/relay/hub.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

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

Hub::Hub(boost::asio::io_context& io, RelayConfig config, Log log)
    : io_(io), config_(std::move(config)), log_(std::move(log)) {}

bool Hub::key_ok(const std::string& presented) const {
    if (config_.open) return true;
    const auto a = digest(presented), b = digest(config_.key);
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool Hub::admit(const std::string& source) {
    if (connections_ >= config_.max_connections) {
        log("refused " + source + ": too many connections (" + std::to_string(connections_) + ")");
        return false;
    }
    std::size_t& mine = per_source_[source];
    if (mine >= config_.max_per_source) {
        log("refused " + source + ": too many connections from this address");
        return false;
    }
    ++mine;
    ++connections_;
    return true;
}

void Hub::release(const std::string& source) {
    const auto it = per_source_.find(source);
    if (it == per_source_.end()) return;
    --connections_;
    if (--it->second == 0) per_source_.erase(it);
}

void Hub::register_agent(const std::string& id, std::shared_ptr<AgentControl> agent) {
    auto& slot = agents_[id];
    if (const auto old = slot.lock()) {
        log("registration of " + id + " from " + agent->address + " replaces the one from " + old->address);
        slot = agent;
        old->close();
    } else {
        slot = agent;
    }
    log("registered " + id + " from " + agent->address);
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

std::string Hub::new_token() {
    unsigned char raw[16];
    if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no random bytes for a token");
    static const char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char c : raw) {
        token += hex[c >> 4];
        token += hex[c & 15];
    }
    return token;
}

std::optional<std::string> Hub::ask_agent(const std::string& id, double wait, Joined joined) {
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
    target->send_connect(token);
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
