#include "orvane/agent/tickets.h"

#include <fstream>
#include <memory>

#include <openssl/evp.h>

#include "orvane/agent/files.h"
#include "orvane/agent/lockout.h"
#include "orvane/json_text.h"
#include "orvane/random_hex.h"

namespace orvane::agent {

namespace {

// Python-style JSON text: ", " between members and ": " after names.
std::string python_style(const std::map<std::string, std::pair<double, SessionId>>& d) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : d) {
        if (!first) out += ", ";
        first = false;
        out += json(key).dump() + ": [" + json(value.first).dump() + ", " +
               std::to_string(value.second) + "]";
    }
    return out + "}";
}


}  // namespace

TicketStore::TicketStore(std::filesystem::path path) : path_(std::move(path)) { load(); }

void TicketStore::reload(std::filesystem::path path) {
    std::lock_guard guard(lock_);
    path_ = std::move(path);
    d_.clear();
    taken_.clear();
    load();
}

void TicketStore::load() {
    const auto text = read_small_file(path_);
    if (!text) return;
    json doc;
    try {
        doc = parse_json(*text);
    } catch (const ValueError&) {
        return;
    }
    if (!doc.is_object()) return;
    for (const auto& [key, value] : doc.items()) {
        if (value.is_array() && value.size() == 2 && value[0].is_number() && value[1].is_number_integer() &&
            value[1].get<std::int64_t>() >= 0)
            d_[key] = {value[0].get<double>(), value[1].get<SessionId>()};
    }
}

std::string TicketStore::hash(const std::string& ticket) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(ticket.data(), ticket.size(), digest, &len, EVP_sha256(), nullptr);
    return to_hex(digest, len);
}

void TicketStore::set(const std::string& ticket, double expiry, SessionId session) {
    std::lock_guard guard(lock_);
    d_[hash(ticket)] = {expiry, session};
    save();
}

void TicketStore::refresh(const std::string& ticket, double expiry, SessionId session) {
    std::lock_guard guard(lock_);
    const std::string key = hash(ticket);
    if (taken_.contains(key)) return;
    d_[key] = {expiry, session};
    save();
}

std::pair<double, std::optional<SessionId>> TicketStore::take(const std::string& ticket) {
    std::lock_guard guard(lock_);
    const auto it = d_.find(hash(ticket));
    if (it == d_.end()) return {0, std::nullopt};
    const auto entry = it->second;
    // Only a live ticket admits; a lapsed one its living session may renew.
    if (entry.first > wall_clock()) taken_.insert(it->first);
    d_.erase(it);
    save();
    return {entry.first, entry.second};
}

void TicketStore::save() {
    const double now = wall_clock();
    std::erase_if(d_, [&](const auto& item) { return item.second.first <= now; });
    // Written beside and renamed over, so a reader never sees half a file.
    std::filesystem::path temp = path_;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << python_style(d_);
        if (!out) return;
    }
    std::error_code ec;
    std::filesystem::rename(temp, path_, ec);
}

std::string new_ticket() {
    return random_hex(24);
}

Keep make_keep(TicketStore& store, const std::string& ticket, SessionId session) {
    return [&store, ticket, session](bool final) {
        store.refresh(ticket, wall_clock() + (final ? TICKET_GRACE : TICKET_TTL), session);
    };
}

}  // namespace orvane::agent

