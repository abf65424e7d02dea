// The viewer's small files in the user's home folder: the recent targets,
// the settings and the pinned fingerprints. Each is read whole at every use
// (missing, unreadable or malformed = empty) and written whole; failed
// writes are ignored.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::viewer {

inline constexpr const char* HOSTS_FILE = ".orvane_remote_hosts.json";
inline constexpr const char* CFG_FILE = ".orvane_remote_cfg.json";
inline constexpr const char* PINS_FILE = ".orvane_remote_pins.json";
inline constexpr std::size_t MAX_RECENT = 20;

using Settings = nlohmann::ordered_json;

// $HOME, else the password database's home of this user.
std::filesystem::path home_dir();

class Stores {
public:
    explicit Stores(std::filesystem::path home = home_dir()) : home_(std::move(home)) {}

    std::vector<std::string> load_hosts() const;
    void save_host(const std::string& target) const;
    void forget_host(const std::string& target) const;

    Settings _load_cfg() const;
    void _save_cfg(const Settings& settings) const;
    // Writes "relay" and "relay_key", every other key as the file holds it now.
    void save_relay(const std::string& relay, const std::string& key) const;

    // The LAN cache: the "lan" object of the settings, device ID → the
    // "ip:port" that last accepted a direct connection. Each call reads the
    // file afresh; each change rewrites it whole.
    std::optional<std::string> lan_address(const std::string& id) const;
    void set_lan_address(const std::string& id, const std::string& address) const;
    void forget_lan_address(const std::string& id) const;

    // The monitor last chosen for a target of the recent list: the
    // settings' "monitors" object, target → "all" or an index as text.
    // Targets no longer in the recent list are dropped at each change.
    std::optional<std::string> monitor_choice(const std::string& target) const;
    void set_monitor_choice(const std::string& target, const std::string& choice) const;

    std::filesystem::path hosts_file() const { return home_ / HOSTS_FILE; }
    std::filesystem::path cfg_file() const { return home_ / CFG_FILE; }
    std::filesystem::path pins_file() const { return home_ / PINS_FILE; }
    const std::filesystem::path& home() const { return home_; }

private:
    void write_hosts(const std::vector<std::string>& hosts) const;
    std::filesystem::path home_;
};

// The relay in force: the settings' "relay" with its "relay_key" when the
// relay is set, else the built-in address and key.
std::pair<std::string, std::string> relay_choice(const Settings& settings);

}  // namespace orvane::viewer
