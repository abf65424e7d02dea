#include "orvane/relay/relay_options.h"

#include <CLI/CLI.hpp>

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <charconv>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "orvane/relay/request.h"

namespace orvane::relay {

namespace {

std::string trimmed(std::string s) {
    const auto blank = " \t\r\n";
    s.erase(0, s.find_first_not_of(blank));
    s.erase(s.find_last_not_of(blank) + 1);
    return s;
}

// A front's port as the command line gives it: a number, where 0 turns the
// front off, or "any" for a free port the system picks. False for
// anything else.
bool read_front_port(const std::string& text, std::optional<std::uint16_t>& port) {
    if (text == "any") {
        port = 0;
        return true;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535) return false;
    port = value == 0 ? std::nullopt : std::optional<std::uint16_t>(static_cast<std::uint16_t>(value));
    return true;
}

std::optional<std::string> check_ring_settings(const RelayConfig& c) {
    if (std::none_of(c.ring.begin(), c.ring.end(), [&](const RingMember& m) { return m.id == c.ring_id; }))
        return "--ring-id " + std::to_string(c.ring_id) + " is not an id in the ring file";
    for (const auto& m : c.ring) {
        boost::system::error_code ec;
        boost::asio::ip::make_address(m.host, ec);
        if (ec) return "the ring's server " + m.name + " needs an IP address, not " + m.host;
    }
    // The balancer reads the ID in the request, so it ends TLS itself.
    if (c.cert_file) return std::string("the instances of a ring speak ws:// behind the balancer: no --cert");
    if (!(c.ring_check_every > 0 && c.ring_check_every <= 3600) || c.ring_rise < 1 || c.ring_fall < 1 ||
        c.ring_rise > 100 || c.ring_fall > 100 || !(c.hand_back_over >= 0 && c.hand_back_over <= 3600))
        return std::string("ring checks: --ring-check-every (0 to 3600 s), --ring-rise and --ring-fall (1 to 100), "
                           "--hand-back-over (0 to 3600 s)");
    return std::nullopt;
}

// The options the command line gives as text, checked and turned into a
// RelayConfig once it is parsed.
struct TextOptions {
    std::string tcp_port, web_port, cert, key, key_file, id_file, release_id, ring_file;
};

void add_options(CLI::App& app, RelayConfig& c, TextOptions& text) {
    app.add_option("--bind", c.bind, "address to listen on")->capture_default_str();
    app.add_option("--tcp-port", text.tcp_port, "TCP relay port, 0 = off, any = a free port (logged)")
        ->capture_default_str();
    app.add_option("--web-port", text.web_port,
                   "WebSocket relay (HTTP/HTTPS) port, 0 = off, any = a free port (logged)")
        ->capture_default_str();
    app.add_option("--cert", text.cert, "PEM certificate (chain) for wss:// on the web port");
    app.add_option("--key", text.key, "PEM private key of --cert");
    app.add_option("--key-file", text.key_file, "file holding the relay key (else $ORVANE_RELAY_KEY)");
    app.add_flag("--open", c.open, "accept agents and viewers without a relay key");
    app.add_option("--ids", text.id_file, "file of device IDs bound to their agents' certificates");
    app.add_option("--release-id", text.release_id, "free a device ID in --ids for a new certificate, then exit");
    app.add_option("--new-ids-per-source", c.new_ids_per_source,
                   "device IDs bound anew per hour from one address (IPv6: one /64)")
        ->capture_default_str();
    app.add_option("--new-ids-per-key", c.new_ids_per_key,
                   "device IDs bound anew per hour in all (with the relay key, or by anyone when --open)")
        ->capture_default_str();
    app.add_option("--ids-unused-days", c.ids_unused_days,
                   "drop a binding whose agent has not registered for this many days, 0 = never")
        ->capture_default_str();
    app.add_option("--max-per-source", c.max_per_source, "connections from one address")->capture_default_str();
    app.add_option("--max-per-key", c.max_per_key, "connections with the relay key")->capture_default_str();
    app.add_option("--max-connections", c.max_connections, "connections in all (at most 32 below the descriptor limit)")
        ->capture_default_str();
    app.add_option("--handshakes-per-second", c.handshakes_per_second, "TLS handshakes on the web port, on average")
        ->capture_default_str();
    app.add_option("--max-waiting", c.max_waiting_per_device, "viewers waiting for one device")->capture_default_str();
    app.add_option("--trusted-proxy", c.trusted_proxies,
                   "address of a proxy in front whose X-Forwarded-For names the client (repeatable)");
    app.add_option("--ring", text.ring_file,
                   "file of the `server NAME HOST:PORT id N [weight W]` lines of every instance behind the balancer");
    app.add_option("--ring-id", c.ring_id, "this instance's id in --ring");
    app.add_option("--ring-check-every", c.ring_check_every, "seconds between checks of the others' /healthz (inter)")
        ->capture_default_str();
    app.add_option("--ring-rise", c.ring_rise, "answers in a row that make an instance up")->capture_default_str();
    app.add_option("--ring-fall", c.ring_fall, "failures in a row that make an instance down")->capture_default_str();
    app.add_option("--hand-back-over", c.hand_back_over, "seconds to spread the hand-back of IDs others own over")
        ->capture_default_str();
}

std::optional<OptionsError> read_relay_key(RelayConfig& c, const std::string& key_file) {
    if (!key_file.empty()) {
        std::ifstream in(key_file, std::ios::binary);
        if (!in) return OptionsError{"orvane-relay: cannot read the key file " + key_file + "\n"};
        c.key = trimmed(std::string((std::istreambuf_iterator<char>(in)), {}));
    } else if (const char* env = std::getenv("ORVANE_RELAY_KEY")) {
        c.key = trimmed(env);
    }
    if (c.key.empty() && !c.open)
        return OptionsError{"orvane-relay: a relay key is needed (--key-file FILE or ORVANE_RELAY_KEY); "
                            "--open runs a relay that anyone may use\n"};
    if (c.open) c.key.clear();
    return std::nullopt;
}

std::optional<OptionsError> read_ring(RelayConfig& c, const std::string& ring_file) {
    if (!ring_file.empty()) {
        auto ring = read_ring_file(ring_file);
        if (const auto* error = std::get_if<std::string>(&ring)) return OptionsError{"orvane-relay: " + *error + "\n"};
        c.ring = std::get<std::vector<RingMember>>(std::move(ring));
        if (const auto error = check_ring_settings(c)) return OptionsError{"orvane-relay: " + *error + "\n"};
    } else if (c.ring_id) {
        return OptionsError{"orvane-relay: --ring-id needs --ring FILE\n"};
    }
    return std::nullopt;
}

}  // namespace

std::variant<RelayConfig, OptionsError> parse_relay_options(const std::vector<std::string>& args) {
    RelayConfig c;
    TextOptions text;
    text.tcp_port = std::to_string(*c.tcp_port);
    text.web_port = std::to_string(*c.web_port);
    CLI::App app{"orvane-relay: the relay that lets viewers reach agents by device ID"};
    add_options(app, c, text);
    std::vector<const char*> argv{"orvane-relay"};
    for (const auto& a : args) argv.push_back(a.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        std::ostringstream out;
        if (e.get_exit_code() == 0) out << app.help();
        else out << "orvane-relay: " << e.what() << "\n";
        return OptionsError{out.str(), e.get_exit_code() == 0 ? 0 : 2};
    }
    const auto bad_port = [](const std::string& option, const std::string& given) {
        return OptionsError{"orvane-relay: " + option + " takes a port number, 0 (off) or any, not " + given + "\n"};
    };
    if (!read_front_port(text.tcp_port, c.tcp_port)) return bad_port("--tcp-port", text.tcp_port);
    if (!read_front_port(text.web_port, c.web_port)) return bad_port("--web-port", text.web_port);
    if (!text.id_file.empty()) c.id_file = text.id_file;
    if (!text.release_id.empty()) {
        if (!c.id_file) return OptionsError{"orvane-relay: --release-id needs --ids FILE\n"};
        if (!valid_device_id(text.release_id))
            return OptionsError{"orvane-relay: " + text.release_id + " is not a device ID\n"};
        c.release_id = text.release_id;
        return c;
    }
    if (text.cert.empty() != text.key.empty()) return OptionsError{"orvane-relay: --cert and --key go together\n"};
    if (!text.cert.empty()) {
        c.cert_file = text.cert;
        c.key_file = text.key;
    }
    if (const auto error = read_relay_key(c, text.key_file)) return *error;
    for (auto& proxy : c.trusted_proxies) {
        const auto address = forwarded_address(proxy);
        if (!address) return OptionsError{"orvane-relay: --trusted-proxy " + proxy + " is not an IP address\n"};
        proxy = *address;
    }
    if (const auto error = read_ring(c, text.ring_file)) return *error;
    return c;
}

}  // namespace orvane::relay
