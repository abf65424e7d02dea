#include "orvane/viewer/connector.h"

#include "orvane/relay_client.h"
#include "orvane/viewer/id_paths.h"
#include "orvane/viewer/targets.h"

namespace orvane::viewer {

Connector::Connector(ConnectParams params, Stores stores)
    : params_(std::move(params)),
      stores_(std::move(stores)),
      pins_(stores_.pins_file()),
      by_id_(is_device_id(params_.target)) {}

ClientConnection Connector::open_conn(const ConfirmFingerprint& confirm,
                                      const std::optional<std::string>& ticket) const {
    const Credentials credentials{params_.password, ticket};
    if (by_id_) {
        const std::string& id = params_.target;
        if (params_.relay.empty()) throw ConnectionError(ERR_SET_RELAY);
        if (is_websocket_relay(params_.relay))
            return connect_by_websocket(pins_, stores_, params_.relay, params_.relay_key, id, credentials, confirm);
        const auto [host, port] = split_relay_address(params_.relay);
        return connect_relay(pins_, host, port, params_.relay_key, id, credentials, confirm);
    }
    const HostTarget host = parse_host_target(params_.target);
    return connect(pins_, host.host, credentials, host.port, confirm);
}

void Connector::set_ticket(const std::string& ticket) {
    if (!ticket.empty()) ticket_ = ticket;
}

ClientConnection Connector::reconnect() {
    ClientConnection result = open_conn([](const std::string&, const std::string&) { return false; }, ticket_);
    set_ticket(result.info.ticket);
    return result;
}

}  // namespace orvane::viewer
