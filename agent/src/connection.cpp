#include "orvane/agent/connection.h"
#include "orvane/sys_socket.h"

#include <cstddef>  // defines __GLIBC__ under glibc, before it is tested
#ifdef __GLIBC__
#include <malloc.h>  // malloc_trim
#endif

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include <openssl/rand.h>

#include "orvane/agent/agent.h"
#include "orvane/agent/files.h"
#include "orvane/agent/helper.h"
#include "orvane/agent/lockout.h"
#include "orvane/agent/prompt.h"
#include "orvane/agent/session.h"
#include "orvane/agent/tickets.h"
#include "orvane/agent/workers.h"
#include "orvane/auth_digest.h"
#include "orvane/bound_auth.h"
#include "orvane/json_text.h"
#include "orvane/protocol.h"
#include "orvane/tlsutil.h"
#include "orvane/utf8.h"

namespace orvane::agent {

namespace {

void reject(Stream& conn, const std::string& error) {
    send_json(conn, MSG_INFO, rejection_json(error));
}

// Non-ASCII bytes become U+FFFD, so such a ticket never matches.
std::string ascii_text(const Bytes& bytes, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        if (bytes[i] < 0x80)
            out += static_cast<char>(bytes[i]);
        else
            out += "\xEF\xBF\xBD";
    }
    return out;
}

Bytes fresh_nonce() {
    Bytes nonce(NONCE_SIZE);
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) throw Error("no random source");
    return nonce;
}

// The socket under the connection, where there is one to watch.
SocketHandle socket_of(Stream& conn) {
    if (auto* tls = dynamic_cast<TlsConnection*>(&conn)) return tls->socket().fd();
    if (auto* plain = dynamic_cast<Socket*>(&conn)) return plain->fd();
    return NO_SOCKET;
}

// Watches the requester's connection while its prompt is up. A requester
// sends nothing until it has its answer, so anything arriving on its socket
// (bytes or the end) means it has gone: its request is withdrawn. The
// watch's stop token, requested when the prompt is over, wakes its wait.
class RequesterWatch {
public:
    RequesterWatch(std::shared_ptr<Stream> conn, PromptCancel& cancel)
        : thread_([conn = std::move(conn), &cancel](std::stop_token stop) {
              const SocketHandle fd = socket_of(*conn);
              if (fd != NO_SOCKET && wait_ready(fd, POLLIN, stop)) cancel.cancel();
          }) {}

private:
    std::jthread thread_;
};

// Sends the lock-out reply when the address is locked out now.
bool refused_while_locked_out(Lockouts& lockouts, Stream& conn, const Address& addr) {
    const long left = lockouts.check_ban(addr.host);
    if (left < 1) return false;
    reject(conn, err_locked_out(left));
    log("rejected " + addr.host + " (locked out, " + std::to_string(left) + "s left)");
    return true;
}

}  // namespace

std::string requester_of(const Bytes& body) {
    json parsed;
    try {
        parsed = parse_json(body.data(), body.size());
    } catch (const ValueError&) {
        return UNKNOWN_REQUESTER;
    }
    if (!parsed.is_object()) throw ValueError("access request is not a JSON object");
    const auto from = parsed.find("from");
    if (from == parsed.end()) return UNKNOWN_REQUESTER;
    const std::string who = as_text(*from);
    return utf8_prefix(utf8_sanitize(who), REQUESTER_MAX_CHARS);
}

namespace {

// The ways in below refuse a connection by telling it why; the person's
// answer and a ticket also say which session to serve.

// A request answered by the person at the PC.
std::optional<SessionId> admit_request(Agent& agent, const std::shared_ptr<Stream>& conn, const Address& addr,
                                       const Bytes& payload) {
    const Bytes body(payload.begin() + ANSWER_REQUEST_PREFIX.size(), payload.end());
    const std::string who = requester_of(body);
    log("access request from " + who + " (" + addr.host + ")");
    if (!agent.request_limits().allow(addr.host)) {
        reject(*conn, ERR_ACCESS_REJECTED);
        log("rejected request from " + who + " (" + addr.host + "): too many requests");
        return std::nullopt;
    }
    conn->set_send_timeout(0);
    PromptCancel withdrawn;
    std::optional<SessionId> accepted;
    {
        const RequesterWatch watch(conn, withdrawn);
        accepted = agent.prompt().ask_user(who, &withdrawn);
    }
    if (withdrawn.cancelled()) return std::nullopt;  // nobody is left to answer
    if (!accepted) {
        reject(*conn, ERR_ACCESS_REJECTED);
        log("rejected request from " + who);
        return std::nullopt;
    }
    conn->set_recv_timeout(AUTH_TIMEOUT);
    conn->set_send_timeout(AUTH_TIMEOUT);
    return accepted;
}

// A reconnect ticket: its session when that is still active, else the
// agent's own.
std::optional<SessionId> admit_ticket(Agent& agent, Stream& conn, const Bytes& payload, double now, SessionId own) {
    const auto [expiry, sid] = agent.tickets().take(ascii_text(payload, ANSWER_TICKET_PREFIX.size()));
    if (expiry < now) {
        reject(conn, ERR_SESSION_EXPIRED);
        return std::nullopt;
    }
    if (sid) {
        const auto active = _active_sessions(agent.platform());
        if (std::find(active.begin(), active.end(), *sid) != active.end()) return *sid;
    }
    return own;
}

// A digest of the unattended-access password over the nonce and the channel.
bool digest_accepted(Agent& agent, Stream& conn, const Address& addr, const Answer& answer, const Bytes& nonce,
                     const std::optional<std::string>& password) {
    if (const double wait = agent.lockouts().slowdown(); wait > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    bool ok = false;
    if (password) {
        const auto expected = auth_digest(*password, nonce, channel_binding(conn));
        ok = equal_constant_time(answer.digest.data(), answer.digest.size(), expected.data(), expected.size());
    }
    if (!ok) {
        agent.lockouts().record_fail(addr.host);
        reject(conn, password ? ERR_WRONG_PASSWORD : ERR_UNATTENDED_OFF);
        log("rejected " + addr.host + " (wrong password)");
    }
    return ok;
}

}  // namespace

std::optional<SessionId> authenticate(Agent& agent, const std::shared_ptr<Stream>& conn, const Address& addr,
                                         const std::function<void()>& answered) {
    conn->set_recv_timeout(AUTH_TIMEOUT);
    conn->set_send_timeout(AUTH_TIMEOUT);

    if (refused_while_locked_out(agent.lockouts(), *conn, addr)) return std::nullopt;
    const std::optional<std::string> password = load_password(agent.command_line_password());
    const Bytes nonce = fresh_nonce();
    send_msg(*conn, MSG_AUTH, nonce);

    const Message reply = recv_msg(*conn, MAX_ANSWER);
    if (answered) answered();
    if (reply.type != MSG_AUTH) return std::nullopt;
    // Connections opened before a lock-out began would otherwise each still
    // get their guess in.
    if (refused_while_locked_out(agent.lockouts(), *conn, addr)) return std::nullopt;
    const double now = wall_clock();
    const SessionId own = own_session(agent.platform());

    const Answer answer = classify_answer(reply.payload);
    std::optional<SessionId> target;
    switch (answer.kind) {
        case AnswerKind::request: target = admit_request(agent, conn, addr, reply.payload); break;
        case AnswerKind::ticket: target = admit_ticket(agent, *conn, reply.payload, now, own); break;
        case AnswerKind::digest:
            if (digest_accepted(agent, *conn, addr, answer, nonce, password)) target = own;
            break;
    }
    if (target) agent.lockouts().record_ok(addr.host);
    return target;
}

void serve_admitted(Agent& agent, const std::shared_ptr<Stream>& conn, const Address& addr, SessionId target) {
    conn->set_recv_timeout(0);
    conn->set_send_timeout(0);
    const std::string ticket = new_ticket();
    const Keep keep = make_keep(agent.tickets(), ticket, target);
    keep(false);

    if (target != own_session(agent.platform())) {
        log("connected " + addr.host + " -> session " + std::to_string(target));
        run_via_helper(agent.platform(), conn, target, ticket, keep);
    } else {
        log("connected " + addr.host);
        run_session(agent.platform(), conn, json{{"ticket", ticket}}, keep);
    }
    log("disconnected " + addr.host);
#ifdef __GLIBC__
    // A session's picture buffers take megabytes; glibc keeps freed memory
    // in its arenas unless asked to give it back.
    malloc_trim(0);
#endif
}

void serve_client(Agent& agent, const std::shared_ptr<Stream>& conn, const Address& addr,
                  const std::function<void()>& answered) {
    if (const auto target = authenticate(agent, conn, addr, answered)) serve_admitted(agent, conn, addr, *target);
}

TlsContext agent_tls_context(const std::filesystem::path& cert_path, const std::filesystem::path& key_path) {
    TlsContext ctx = server_context(cert_path, key_path);
    select_bound_auth(ctx);
    return ctx;
}

void serve_tls(Agent& agent, Socket raw, const Address& addr, PendingSlot slot, std::stop_token stop) {
    const WorkerToken running;
    if (!slot) slot = agent.pending().admit(addr.host, raw.fd());
    if (!slot) return;  // its source has enough handshakes going on
    const StopShutdown wake(stop, raw.fd());
    std::shared_ptr<TlsConnection> conn;
    try {
        conn = TlsConnection::accept(agent.tls(), std::move(raw), TLS_HANDSHAKE_TIMEOUT);
        serve_client(agent, conn, addr, [&slot] { slot.release(); });
    } catch (const TlsError& e) {
        log("TLS handshake failed " + addr.host + ": " + e.what());
    } catch (const std::exception& e) {
        log("error " + addr.host + ": " + e.what());
    }
    if (conn) conn->close();
}

void lan_listener(Agent& agent, Listener& listener, const ConnectionStarter& start) {
    log("agent listening (TLS) on port " + std::to_string(listener.port()));
    const std::stop_token stop = agent.stop_token();
    const std::stop_callback close_on_stop(stop, [&listener] { listener.close(); });
    for (;;) {
        Socket sock;
        try {
            sock = listener.accept();
        } catch (const SocketError&) {
            if (stop.stop_requested()) return;
            throw;
        }
        const Address addr{sock.peer_ip(), 0};
        // A refused connection is closed here, before it costs a thread.
        PendingSlot slot = agent.pending().admit(addr.host, sock.fd());
        if (!slot) continue;
        // Shared, so that a task that never starts still closes its socket
        // and frees its slot.
        auto held = std::make_shared<std::pair<Socket, PendingSlot>>(std::move(sock), std::move(slot));
        ThreadGroup::Task task = [&agent, held, addr](std::stop_token stop) {
            serve_tls(agent, std::move(held->first), addr, std::move(held->second), stop);
        };
        try {
            if (start)
                start(std::move(task));
            else
                agent.start_connection(std::move(task));
        } catch (const std::system_error& e) {
            // No thread to spare just now: this connection is dropped, the
            // listener goes on.
            log("error " + addr.host + ": " + e.what());
        }
    }
}

}  // namespace orvane::agent
