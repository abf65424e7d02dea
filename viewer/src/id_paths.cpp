#include "orvane/viewer/id_paths.h"

#include "orvane/relay_client.h"

namespace orvane::viewer {

namespace {

void limit_each_step(Socket& s, double seconds) {
    s.set_recv_timeout(seconds);
    s.set_send_timeout(seconds);
}

// The relay's LAN addresses for the device; any failure counts as none.
std::vector<std::string> reported_lan(const std::string& base, const std::string& key, const std::string& id) {
    try {
        const json answer = lookup(base, key, id);
        std::vector<std::string> out;
        const auto lan = answer.is_object() ? answer.find("lan") : answer.end();
        if (lan != answer.end() && lan->is_array())
            for (const auto& a : *lan)
                if (a.is_string()) out.push_back(a.get<std::string>());
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

std::string id_pin_key(const std::string& id) { return "id:" + id; }
std::string id_label(const std::string& id) { return "ID " + id; }

ClientConnection connect_relay(const PinStore& pins, const std::string& host, std::uint16_t port,
                               const std::string& key, const std::string& id, const Credentials& credentials,
                               const ConfirmFingerprint& confirm) {
    Socket raw = Socket::connect_tcp(host, port, RELAY_STEP_TIMEOUT);
    limit_each_step(raw, RELAY_STEP_TIMEOUT);
    send_json(raw, MSG_RELAY, {{"role", "viewer"}, {"id", id}, {"key", key}});
    const json reply = recv_json(raw).second;
    if (!reply.is_object() || reply.value("ok", json(false)) != true) {
        raw.close();
        const auto error = reply.is_object() ? reply.find("error") : reply.end();
        throw ConnectionError(error != reply.end() && error->is_string() ? error->get<std::string>() : "relay refused");
    }
    return _finish(std::move(raw), pins, id_pin_key(id), id_label(id), credentials, confirm, id);
}

ClientConnection connect_by_websocket(const PinStore& pins, const Stores& stores, const std::string& base,
                                      const std::string& key, const std::string& id,
                                      const Credentials& credentials, const ConfirmFingerprint& confirm) {
    std::optional<DirectHit> direct;
    if (const auto cached = stores.lan_address(id)) direct = try_direct({*cached});
    if (!direct) direct = try_direct(reported_lan(base, key, id));
    if (direct) {
        stores.set_lan_address(id, direct->address);
        limit_each_step(direct->sock, LAN_STEP_TIMEOUT);
        try {
            return _finish(std::move(direct->sock), pins, id_pin_key(id), id_label(id), credentials, confirm, id);
        } catch (const FingerprintMismatch&) {
            // That address now belongs to another machine: forget it and
            // go through the relay, where the device's own pin decides.
            stores.forget_lan_address(id);
        }
    }
    Socket bridged = viewer_connect(base, key, id);
    limit_each_step(bridged, BRIDGED_STEP_TIMEOUT);
    return _finish(std::move(bridged), pins, id_pin_key(id), id_label(id), credentials, confirm, id);
}

}  // namespace orvane::viewer
