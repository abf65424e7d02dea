#include "orvane/relay_client.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "orvane/wsrelay.h"

namespace orvane {

namespace {

bool unreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

std::string form_encode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

}  // namespace

std::pair<std::string, std::uint16_t> split_relay_address(const std::string& relay) {
    const auto colon = relay.find(':');
    if (colon == std::string::npos || colon + 1 == relay.size()) return {relay.substr(0, colon), RELAY_PORT};
    const std::string port = relay.substr(colon + 1);
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit) || std::stoi(port) > 65535)
        throw ValueError("relay port is not a number: " + port);
    return {relay.substr(0, colon), static_cast<std::uint16_t>(std::stoi(port))};
}

bool is_websocket_relay(const std::string& relay) { return relay.rfind("wss://", 0) == 0 || relay.rfind("ws://", 0) == 0; }

std::string url_for(const std::string& base, const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& params) {
    std::string url = base;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += "/" + path + "?";
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (i) url += "&";
        url += form_encode(params[i].first) + "=" + form_encode(params[i].second);
    }
    return url;
}

Socket viewer_connect(const std::string& base, const std::string& key, const std::string& id, double timeout) {
    auto ws = std::make_shared<WebSocket>(url_for(base, "viewer", {{"id", id}, {"key", key}}), timeout);
    ws->sock().set_recv_timeout(timeout);
    json reply;
    try {
        reply = ws->recv_json();
    } catch (const TimeoutError&) {
        ws->close();
        throw ConnectionError("the device did not answer");
    } catch (const WSClosed& e) {
        throw ConnectionError(e.what());
    } catch (const Error&) {
        ws->close();
        throw;
    }
    const RelayReply answer = parse_relay_reply(reply);
    if (!answer.ok) {
        ws->close();
        throw ConnectionError(answer.error.value_or("relay refused"));
    }
    ws->sock().set_recv_timeout(0);
    return bridge(std::move(ws));
}

std::optional<DirectHit> try_direct(const std::vector<std::string>& addresses, double timeout) {
    std::vector<std::string> distinct;
    std::set<std::string> seen;
    for (const auto& a : addresses)
        if (!a.empty() && seen.insert(a).second) distinct.push_back(a);
    if (distinct.empty()) return std::nullopt;

    // Each attempt reports once; the waiting caller takes reports in the
    // order they arrive. The attempts are joined on return: each has
    // reported by then, and its connect is bounded by `timeout`.
    struct Reports {
        std::mutex mutex;
        std::condition_variable arrived;
        std::deque<std::pair<std::optional<Socket>, std::string>> queue;
    };
    auto reports = std::make_shared<Reports>();
    std::vector<std::jthread> attempts;
    for (const auto& address : distinct) {
        attempts.emplace_back([reports, address, timeout] {
            std::optional<Socket> sock;
            const auto colon = address.rfind(':');
            try {
                if (colon == std::string::npos) throw ValueError("no port");
                const int port = std::stoi(address.substr(colon + 1));
                if (port < 0 || port > 65535) throw ValueError("bad port");
                sock = Socket::connect_tcp(address.substr(0, colon), static_cast<std::uint16_t>(port), timeout);
                sock->set_recv_timeout(timeout);
                sock->set_send_timeout(timeout);
            } catch (const std::exception&) {
                sock.reset();
            }
            {
                std::lock_guard lock(reports->mutex);
                reports->queue.emplace_back(std::move(sock), address);
            }
            reports->arrived.notify_all();
        });
    }

    std::optional<DirectHit> winner;
    for (std::size_t taken = 0; taken < distinct.size(); ++taken) {
        std::unique_lock lock(reports->mutex);
        reports->arrived.wait(lock, [&] { return !reports->queue.empty(); });
        auto [sock, address] = std::move(reports->queue.front());
        reports->queue.pop_front();
        lock.unlock();
        if (!sock) continue;
        if (winner) {
            sock->close();  // a later winner is not needed
            continue;
        }
        winner = DirectHit{std::move(*sock), address};
    }
    return winner;
}

std::optional<std::string> vouched_fingerprint(const json& answer) {
    const std::string fingerprint = answer.is_object() ? text_member(answer, "fingerprint") : "";
    return fingerprint.empty() ? std::nullopt : std::optional<std::string>(fingerprint);
}

std::vector<std::string> lan_addresses(const json& answer) {
    std::vector<std::string> out;
    const auto lan = answer.is_object() ? answer.find("lan") : answer.end();
    if (lan != answer.end() && lan->is_array())
        for (const auto& a : *lan)
            if (a.is_string()) out.push_back(a.get<std::string>());
    return out;
}

}  // namespace orvane
