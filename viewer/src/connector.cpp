#include "orvane/viewer/connector.h"

#include "orvane/viewer/targets.h"

namespace orvane::viewer {

Connector::Connector(ConnectParams params, PinStore pins)
    : params_(std::move(params)), pins_(std::move(pins)), by_id_(is_device_id(params_.target)) {}

ClientConnection Connector::open_conn(const ConfirmFingerprint& confirm,
                                      const std::optional<std::string>& ticket) const {
    if (by_id_) throw ConnectionError(params_.relay.empty() ? ERR_SET_RELAY : ERR_NO_ID_PATH);
    const HostTarget host = parse_host_target(params_.target);
    return connect(pins_, host.host, Credentials{params_.password, ticket}, host.port, confirm);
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
