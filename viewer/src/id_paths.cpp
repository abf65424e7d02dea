#include "orvane/viewer/id_paths.h"

#include "orvane/relay_client.h"
#include "orvane/relay_lookup.h"
#include "orvane/relay_wire.h"

namespace orvane::viewer {

namespace {

void limit_each_step(Socket& s, double seconds) {
    s.set_recv_timeout(seconds);
    s.set_send_timeout(seconds);
}

// The relay's answer about the device; any failure counts as an empty one.
json reported(const std::string& base, const std::string& key, const std::string& id) {
    try {
        return lookup(base, key, id);
    } catch (const std::exception&) {
        return json::object();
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
    send_relay(raw, viewer_request(id, key));
    const RelayReply reply = parse_relay_reply(recv_json(raw).second);
    if (!reply.ok) {
        raw.close();
        throw ConnectionError(reply.error.value_or("relay refused"));
    }
    return _finish(std::move(raw), pins, id_pin_key(id), id_label(id), credentials, confirm, id);
}

ClientConnection connect_by_websocket(const PinStore& pins, const Stores& stores, const std::string& base,
                                      const std::string& key, const std::string& id,
                                      const Credentials& credentials, const ConfirmFingerprint& confirm) {
    // The relay is asked at most once, and only when the cached address
    // does not answer; what it vouches for binds every path after that.
    std::optional<json> answer;
    const auto relay_answer = [&]() -> const json& {
        if (!answer) answer = reported(base, key, id);
        return *answer;
    };
    std::optional<DirectHit> direct;
    if (const auto cached = stores.lan_address(id)) direct = try_direct({*cached});
    if (!direct) direct = try_direct(lan_addresses(relay_answer()));
    if (direct) {
        stores.set_lan_address(id, direct->address);
        limit_each_step(direct->sock, LAN_STEP_TIMEOUT);
        const auto vouched = answer ? vouched_fingerprint(*answer) : std::nullopt;
        try {
            return _finish(std::move(direct->sock), pins, id_pin_key(id), id_label(id), credentials, confirm, id,
                           vouched);
        } catch (const FingerprintMismatch&) {
            // That address now belongs to another machine: forget it and
            // go through the relay, where the device's own pin decides.
            stores.forget_lan_address(id);
        }
    }
    const auto vouched = vouched_fingerprint(relay_answer());
    Socket bridged = viewer_connect(base, key, id);
    limit_each_step(bridged, BRIDGED_STEP_TIMEOUT);
    return _finish(std::move(bridged), pins, id_pin_key(id), id_label(id), credentials, confirm, id, vouched);
}

}  // namespace orvane::viewer
