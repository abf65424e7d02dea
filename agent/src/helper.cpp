#include "orvane/agent/helper.h"

#include <openssl/crypto.h>

#include <chrono>
#include <optional>
#include <thread>

#include "orvane/agent/files.h"
#include "orvane/agent/prompt.h"
#include "orvane/agent/session.h"
#include "orvane/auth_digest.h"
#include "orvane/json_text.h"
#include "orvane/net.h"
#include "orvane/platform/platform.h"
#include "orvane/protocol.h"
#include "orvane/random_hex.h"
#include "orvane/sys_socket.h"

namespace orvane::agent {

namespace {

Bytes proof(const std::string& token, std::string_view side) {
    const auto digest = auth_digest(token, Bytes(side.begin(), side.end()));
    return Bytes(digest.begin(), digest.end());
}

// True when `conn` sends `expected` within `timeout` seconds.
bool receives(Socket& conn, const Bytes& expected, double timeout) {
    conn.set_recv_timeout(timeout);
    const Bytes got = _recv_exact(conn, expected.size());
    return CRYPTO_memcmp(got.data(), expected.data(), expected.size()) == 0;
}

// The first connection that proves the token, answered with the parent's
// proof. Any other (a wrong proof, one that is late, a reset, an end) is
// closed, and only it: accepting goes on until the accept time-out, counted
// from the start. Throws TimeoutError then.
std::shared_ptr<Socket> accept_proven(Listener& listener, const std::string& token, const HelperTiming& timing) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration<double>(timing.accept_timeout);
    const Bytes expected = helper_proof(token), answer = parent_proof(token);
    for (;;) {
        const double left = std::chrono::duration<double>(deadline - clock::now()).count();
        if (left <= 0) throw TimeoutError();
        auto candidate = std::make_shared<Socket>(listener.accept(left));
        try {
            if (receives(*candidate, expected, timing.proof_timeout)) {
                candidate->send_all(answer.data(), answer.size());
                return candidate;
            }
        } catch (const std::exception&) {
            // this candidate failed, not the helper's session
        }
        candidate->close();
    }
}

// The helper's session info with this connection's ticket added.
json helper_info(Socket& helper, const std::string& ticket, const HelperTiming& timing) {
    helper.set_recv_timeout(timing.info_timeout);
    const Message first = recv_msg(helper);
    json info = parse_json(first.payload.data(), first.payload.size());
    if (!info.is_object()) throw ValueError("the helper's session info is not a JSON object");
    info["ticket"] = ticket;
    helper.set_recv_timeout(0);
    return info;
}

void close_quietly(Stream& s) {
    try {
        s.close();
    } catch (const std::exception&) {
    }
}

std::unique_ptr<platform::Process> logged(std::unique_ptr<platform::Process> process, SessionId sid) {
    log("helper pid " + std::to_string(process->pid()) + " started in session " + std::to_string(sid));
    return process;
}

// Starts the helper with the far end of a socket pair as its connection and
// returns the near end.
std::shared_ptr<Socket> launch_on_socket(const platform::Platform& platform, SessionId sid,
                                         std::unique_ptr<platform::Process>& process) {
    auto [near_end, far_end] = Socket::pair();
    process = logged(platform.launch_helper_on_socket(sid, static_cast<int>(far_end.fd())), sid);
    return std::make_shared<Socket>(std::move(near_end));  // far_end closes here: the helper has its own
}

// The helper's session once it is connected: its own session info first.
int serve_parent(platform::Platform& platform, const std::shared_ptr<Socket>& conn) {
    conn->set_recv_timeout(0);
    log("helper running in session " + std::to_string(own_session(platform)));
    try {
        run_session(platform, conn, json::object());
    } catch (const std::exception& e) {
        log("helper session ended: " + std::string(e.what()));
    }
    conn->close();
    return 0;
}

}  // namespace

void DoneEvent::set() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
}

bool DoneEvent::wait_for(std::chrono::duration<double> timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return done_; });
}

std::string helper_token() { return random_hex(16); }

std::unique_ptr<platform::Process> _launch_helper(const platform::Platform& platform, SessionId sid,
                                                  std::uint16_t port, const std::string& token) {
    const auto& launch = platform.launch_helper;
    if (!launch) throw Error("this system cannot start helper processes");
    return logged(launch(sid, port, token), sid);
}

Bytes helper_proof(const std::string& token) { return proof(token, "orvane helper"); }

Bytes parent_proof(const std::string& token) { return proof(token, "orvane helper's parent"); }

void _prove_to_parent(Socket& conn, const std::string& token, double timeout) {
    const Bytes mine = helper_proof(token);
    conn.send_all(mine.data(), mine.size());
    if (!receives(conn, parent_proof(token), timeout)) throw Error("the other end is not this helper's parent");
}

void _pipe(Stream& from, Stream& to, DoneEvent& done) {
    std::vector<std::uint8_t> buf(PIPE_CHUNK);
    try {
        for (;;) {
            const std::size_t n = from.recv_some(buf.data(), buf.size());
            if (n == 0) break;
            to.send_all(buf.data(), n);
        }
    } catch (const std::exception&) {
        // a broken or closed side ends this direction like an end of stream
    }
    done.set();
}

void run_via_helper(const platform::Platform& platform, const std::shared_ptr<Stream>& conn, SessionId sid,
                    const std::string& ticket, const Keep& keep, const HelperTiming& timing) {
    const bool on_socket = static_cast<bool>(platform.launch_helper_on_socket);
    std::optional<Listener> listener;
    if (!on_socket) listener = Listener::bind("127.0.0.1", 0, 1);
    std::shared_ptr<Socket> helper;
    std::unique_ptr<platform::Process> process;
    std::jthread to_helper, to_viewer;  // joined below, once both connections are closed
    try {
        if (on_socket) {
            helper = launch_on_socket(platform, sid, process);
        } else {
            const std::string token = helper_token();
            process = _launch_helper(platform, sid, listener->port(), token);
            helper = accept_proven(*listener, token, timing);
            listener->close();  // nobody else is to be accepted
        }
        helper->set_recv_timeout(0);
        send_json(*conn, MSG_INFO, helper_info(*helper, ticket, timing));

        const auto done = std::make_shared<DoneEvent>();
        to_helper = std::jthread([conn, helper, done] { _pipe(*conn, *helper, *done); });
        to_viewer = std::jthread([conn, helper, done] { _pipe(*helper, *conn, *done); });
        while (!done->wait_for(timing.keep_every))
            if (keep) keep(false);
    } catch (const std::exception& e) {
        // Ended before the listener closes: a helper left running would
        // connect to whatever program takes the port next.
        if (process) process->end();
        log("helper session " + std::to_string(sid) + " failed: " + e.what());
        try {
            send_json(*conn, MSG_INFO, rejection_json(err_could_not_open_session(sid)));
        } catch (const std::exception&) {
        }
    }
    if (keep) keep(true);
    if (listener) listener->close();
    if (helper) close_quietly(*helper);
    close_quietly(*conn);
    if (to_helper.joinable()) to_helper.join();
    if (to_viewer.joinable()) to_viewer.join();
}

int helper_main(platform::Platform& platform, const std::string& port_text, const std::string& token) {
    std::shared_ptr<Socket> conn;
    try {
        const unsigned long port = std::stoul(port_text);
        if (port == 0 || port > 65535) return 1;
        conn = std::make_shared<Socket>(Socket::connect_tcp("127.0.0.1", static_cast<std::uint16_t>(port), 10));
    } catch (const std::exception&) {
        return 1;  // the parent fails with its accept time-out
    }
    try {
        _prove_to_parent(*conn, token);
    } catch (const std::exception& e) {
        log("helper on port " + port_text + " ended before its session: " + e.what());
        return 1;
    }
    return serve_parent(platform, conn);
}

int helper_on_socket(platform::Platform& platform, SocketHandle fd) {
    int type = 0;
    if (sys::get_int_option(fd, SOL_SOCKET, SO_TYPE, type) != 0 || type != SOCK_STREAM)
        throw Error("--helper-socket: descriptor " + std::to_string(fd) + " is no stream socket");
    return serve_parent(platform, std::make_shared<Socket>(fd));
}

}  // namespace orvane::agent
