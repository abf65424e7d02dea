#include "orvane/viewer/stores.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "orvane/json_text.h"
#include "orvane/text_file.h"

namespace orvane::viewer {

namespace {

nlohmann::ordered_json read_json_file(const std::filesystem::path& file) {
    const auto text = read_small_file(file);
    if (!text) return nullptr;
    try {
        return nlohmann::ordered_json::parse(*text);
    } catch (const std::exception&) {
        return nullptr;
    }
}

void write_text_file(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out) out << text;
}

std::string text_member(const Settings& settings, const char* key) {
    const auto it = settings.find(key);
    return it != settings.end() && it->is_string() ? it->get<std::string>() : std::string();
}

constexpr auto REPLACE = nlohmann::detail::error_handler_t::replace;

}  // namespace

std::filesystem::path home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return ".";
}

std::vector<std::string> Stores::load_hosts() const {
    std::vector<std::string> hosts;
    const auto list = read_json_file(hosts_file());
    if (list.is_array())
        for (const auto& entry : list)
            if (entry.is_string()) hosts.push_back(entry.get<std::string>());
    return hosts;
}

void Stores::write_hosts(const std::vector<std::string>& hosts) const {
    write_text_file(hosts_file(), nlohmann::ordered_json(hosts).dump(-1, ' ', false, REPLACE));
}

void Stores::save_host(const std::string& target) const {
    std::vector<std::string> hosts = load_hosts();
    std::erase(hosts, target);
    hosts.insert(hosts.begin(), target);
    if (hosts.size() > MAX_RECENT) hosts.resize(MAX_RECENT);
    write_hosts(hosts);
}

void Stores::forget_host(const std::string& target) const {
    std::vector<std::string> hosts = load_hosts();
    std::erase(hosts, target);
    write_hosts(hosts);
}

Settings Stores::_load_cfg() const {
    Settings cfg = read_json_file(cfg_file());
    return cfg.is_object() ? cfg : Settings::object();
}

void Stores::_save_cfg(const Settings& settings) const {
    write_text_file(cfg_file(), settings.dump(2, ' ', false, REPLACE));
}

std::optional<std::string> Stores::lan_address(const std::string& id) const {
    const Settings cfg = _load_cfg();
    const auto lan = cfg.find("lan");
    if (lan == cfg.end() || !lan->is_object()) return std::nullopt;
    const auto entry = lan->find(id);
    if (entry == lan->end() || !entry->is_string() || entry->get<std::string>().empty()) return std::nullopt;
    return entry->get<std::string>();
}

void Stores::set_lan_address(const std::string& id, const std::string& address) const {
    Settings cfg = _load_cfg();
    if (!cfg.contains("lan") || !cfg["lan"].is_object()) cfg["lan"] = Settings::object();
    cfg["lan"][id] = address;
    _save_cfg(cfg);
}

void Stores::forget_lan_address(const std::string& id) const {
    Settings cfg = _load_cfg();
    const auto lan = cfg.find("lan");
    if (lan == cfg.end() || !lan->is_object() || !lan->contains(id)) return;
    lan->erase(id);
    _save_cfg(cfg);
}

std::optional<std::string> Stores::monitor_choice(const std::string& target) const {
    const Settings cfg = _load_cfg();
    const auto all = cfg.find("monitors");
    if (all == cfg.end() || !all->is_object()) return std::nullopt;
    const auto entry = all->find(target);
    if (entry == all->end() || !entry->is_string()) return std::nullopt;
    return entry->get<std::string>();
}

void Stores::set_monitor_choice(const std::string& target, const std::string& choice) const {
    Settings cfg = _load_cfg();
    Settings kept = Settings::object();
    const std::vector<std::string> recent = load_hosts();
    if (const auto all = cfg.find("monitors"); all != cfg.end() && all->is_object())
        for (const auto& [key, value] : all->items())
            if (std::find(recent.begin(), recent.end(), key) != recent.end()) kept[key] = value;
    kept[target] = choice;
    cfg["monitors"] = kept;
    _save_cfg(cfg);
}

void Stores::save_relay(const std::string& relay, const std::string& key) const {
    Settings cfg = _load_cfg();
    cfg["relay"] = relay;
    cfg["relay_key"] = key;
    _save_cfg(cfg);
}

std::pair<std::string, std::string> relay_choice(const Settings& settings) {
    const std::string relay = text_member(settings, "relay");
    if (!relay.empty()) return {relay, text_member(settings, "relay_key")};
    return {std::string(DEFAULT_RELAY), std::string(DEFAULT_RELAY_KEY)};
}

}  // namespace orvane::viewer
