#include "orvane/agent/helper.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <thread>

#include "orvane/agent/files.h"
#include "orvane/agent/prompt.h"
#include "orvane/agent/session.h"
#include "orvane/common.h"
#include "orvane/net.h"
#include "orvane/platform/platform.h"
#include "orvane/protocol.h"

namespace orvane::agent {

namespace {

// The first connection that sends the token and a line feed; others are
// closed. Throws TimeoutError when an accept or a proof read waits too long.
std::shared_ptr<Socket> accept_proven(Listener& listener, const std::string& token, const HelperTiming& timing) {
    const std::string proof = token + "\n";
    for (;;) {
        auto candidate = std::make_shared<Socket>(listener.accept(timing.accept_timeout));
        candidate->set_recv_timeout(timing.proof_timeout);
        Bytes got(proof.size());
        std::size_t have = 0;
        while (have < got.size()) {
            const std::size_t n = candidate->recv_some(got.data() + have, got.size() - have);
            if (n == 0) break;
            have += n;
        }
        if (have == got.size() && CRYPTO_memcmp(got.data(), proof.data(), proof.size()) == 0) return candidate;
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

std::string helper_token() {
    unsigned char raw[16];
    if (RAND_bytes(raw, sizeof raw) != 1) throw Error("no random source");
    static const char* digits = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : raw) {
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

std::unique_ptr<platform::Process> _launch_helper(WinSessionId sid, std::uint16_t port, const std::string& token) {
    const auto& launch = platform::current().launch_helper;
    if (!launch) throw Error("this system cannot start helper processes");
    auto process = launch(sid, port, token);
    log("helper pid " + std::to_string(process->pid()) + " started in session " + std::to_string(sid));
    return process;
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

void run_via_helper(const std::shared_ptr<Stream>& conn, WinSessionId sid, const std::string& ticket,
                    const Keep& keep, const HelperTiming& timing) {
    Listener listener = Listener::bind("127.0.0.1", 0, 1);
    const std::string token = helper_token();
    std::shared_ptr<Socket> helper;
    std::unique_ptr<platform::Process> process;  // held only so that it is reaped when it ends
    try {
        process = _launch_helper(sid, listener.port(), token);
        helper = accept_proven(listener, token, timing);
        helper->set_recv_timeout(0);
        send_json(*conn, MSG_INFO, helper_info(*helper, ticket, timing));

        const auto done = std::make_shared<DoneEvent>();
        std::thread([conn, helper, done] { _pipe(*conn, *helper, *done); }).detach();
        std::thread([conn, helper, done] { _pipe(*helper, *conn, *done); }).detach();
        while (!done->wait_for(timing.keep_every))
            if (keep) keep(false);
    } catch (const std::exception& e) {
        log("helper session " + std::to_string(sid) + " failed: " + e.what());
        try {
            send_json(*conn, MSG_INFO, rejection_json(err_could_not_open_session(sid)));
        } catch (const std::exception&) {
        }
    }
    if (keep) keep(true);
    listener.close();
    if (helper) close_quietly(*helper);
    close_quietly(*conn);
}

int helper_main(const std::string& port_text, const std::string& token) {
    std::shared_ptr<Socket> conn;
    try {
        const unsigned long port = std::stoul(port_text);
        if (port == 0 || port > 65535) return 1;
        conn = std::make_shared<Socket>(Socket::connect_tcp("127.0.0.1", static_cast<std::uint16_t>(port), 10));
        const std::string proof = token + "\n";
        conn->send_all(reinterpret_cast<const std::uint8_t*>(proof.data()), proof.size());
    } catch (const std::exception&) {
        return 1;  // the parent fails with its accept time-out
    }
    conn->set_recv_timeout(0);
    log("helper running in session " + std::to_string(own_session()));
    try {
        run_session(conn, json::object());
    } catch (const std::exception& e) {
        log("helper session ended: " + std::string(e.what()));
    }
    conn->close();
    return 0;
}

}  // namespace orvane::agent
