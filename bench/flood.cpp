// A running agent under floods of connections that never log in:
//   flood HOST PORT PASSWORD AGENT_PID [--sources N] [--idle N] [--slow N]
//         [--hold S] [--every S] [--settle S]
// 1. idle: N TCP connections (default 2000) that send nothing;
// 2. slow: N senders (default 500), one byte every `every` s (default 3):
//    half dribble a TLS ClientHello, half finish TLS and dribble their
//    answer to the nonce, never its last byte (so no wrong password).
// Each is held `hold` s (default 35, past the agent's 30 s TLS deadline),
// with a password login from HOST timed 2 s in (target: within 1 s).
// Printed: the agent's threads, descriptors and RSS at the start, at each
// peak and `settle` s (default 60) after the floods; per kind, how many
// connected, were refused, went unanswered or were closed by the agent, and
// after how long. Refusals and closings (the agent's caps) are counted, not
// errors. Flood connections come from 127.0.0.2, 127.0.0.3 ... (N addresses
// round robin, default 1), never from the login's address.
// Run with bench/run_flood.sh [--quick] [--sources N] [BUILD_DIR].
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "orvane/client.h"
#include "orvane/framing.h"
#include "orvane/net.h"
#include "orvane/protocol.h"
#include "orvane/tls.h"
#include "orvane/tlsutil.h"
#include "proc_stats.h"

using namespace orvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t WINDOW = 64;   // connects in flight at once
constexpr double CONNECT_LIMIT = 4;  // seconds before a connect counts as unanswered
constexpr double PHASE_LIMIT = 30;   // seconds of connecting before the rest are skipped

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

enum class Kind { idle, hello, answer };
enum class State { connecting, open, refused, unanswered, skipped, no_nonce, closed };

struct Conn {
    Kind kind = Kind::idle;
    in_addr source{};
    Socket sock;                         // the raw socket, until TLS takes it over
    std::unique_ptr<TlsConnection> tls;  // answer senders once TLS is done
    State state = State::connecting;
    Clock::time_point started;
    double closed_after = 0;  // seconds it had been open when the agent closed it
    std::size_t sent = 0;     // bytes dribbled so far

    int fd() { return tls ? tls->socket().fd() : sock.fd(); }
    void end(State s) {
        state = s;
        tls.reset();
        sock = Socket();
    }
    void closed_by_agent() {
        closed_after = seconds_since(started);
        end(State::closed);
    }
};

// Marks the open connections that the agent closed (or answered, which it
// does only to end them), waiting up to `wait_ms` for the first.
void notice_closed(std::vector<Conn>& conns, int wait_ms) {
    std::vector<pollfd> fds;
    std::vector<Conn*> which;
    for (auto& c : conns)
        if (c.state == State::open) {
            fds.push_back({c.fd(), POLLIN, 0});
            which.push_back(&c);
        }
    ::poll(fds.data(), fds.size(), wait_ms);
    for (std::size_t k = 0; k < fds.size(); ++k)
        if (fds[k].revents) which[k]->closed_by_agent();
}

void start_connect(Conn& c, const sockaddr_in& agent) {
    c.sock = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!c.sock.valid()) throw SocketError(std::string("socket: ") + std::strerror(errno));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr = c.source;
    if (::bind(c.sock.fd(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0)
        throw SocketError(std::string("bind: ") + std::strerror(errno));
    c.started = Clock::now();
    if (::connect(c.sock.fd(), reinterpret_cast<const sockaddr*>(&agent), sizeof agent) == 0)
        c.state = State::open;
    else if (errno != EINPROGRESS)
        c.end(State::refused);
}

// Connects them all, WINDOW at a time, within PHASE_LIMIT seconds. When
// this program cannot open another socket, the rest are skipped.
void connect_all(std::vector<Conn>& conns, const sockaddr_in& agent) {
    const auto t0 = Clock::now();
    std::size_t next = 0;
    bool stopped = false;
    std::vector<std::size_t> flying;
    for (;;) {
        while (!stopped && next < conns.size() && flying.size() < WINDOW && seconds_since(t0) < PHASE_LIMIT) {
            try {
                start_connect(conns[next], agent);
            } catch (const SocketError& e) {
                std::printf("  stopped opening connections: %s\n", e.what());
                stopped = true;
                break;
            }
            if (conns[next].state == State::connecting) flying.push_back(next);
            ++next;
        }
        notice_closed(conns, 0);  // refusals come at once
        if (flying.empty()) break;
        std::vector<pollfd> fds;
        for (std::size_t i : flying) fds.push_back({conns[i].fd(), POLLOUT, 0});
        ::poll(fds.data(), fds.size(), 50);
        std::vector<std::size_t> still;
        for (std::size_t k = 0; k < flying.size(); ++k) {
            Conn& c = conns[flying[k]];
            if (fds[k].revents) {
                int error = 0;
                socklen_t len = sizeof error;
                ::getsockopt(c.fd(), SOL_SOCKET, SO_ERROR, &error, &len);
                if (error == 0) c.state = State::open;
                else c.end(State::refused);
            } else if (seconds_since(c.started) > CONNECT_LIMIT) {
                c.end(State::unanswered);
            } else {
                still.push_back(flying[k]);
            }
        }
        flying.swap(still);
    }
    for (std::size_t i = next; i < conns.size(); ++i) conns[i].end(State::skipped);
}

// TLS and the agent's nonce for every connected answer sender, 16 at a time.
void start_tls(std::vector<Conn>& conns) {
    const TlsContext ctx = client_context();
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 16; ++w)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < conns.size();) {
                Conn& c = conns[i];
                if (c.kind != Kind::answer || c.state != State::open) continue;
                try {
                    c.tls = TlsConnection::connect(ctx, std::move(c.sock), CLIENT_SERVER_NAME, 5);
                    c.tls->set_recv_timeout(5);
                    c.tls->set_send_timeout(2);
                    if (recv_msg(*c.tls).type != MSG_AUTH) throw Error("no nonce");
                } catch (const std::exception&) {
                    c.end(State::no_nonce);
                }
            }
        });
    for (auto& w : workers) w.join();
}

// The first flight of a TLS client, as the agent would receive it.
Bytes client_hello() {
    const TlsContext ctx = client_context();
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), BIO_new(BIO_s_mem()), out);  // the SSL owns both
    SSL_set_tlsext_host_name(ssl.get(), CLIENT_SERVER_NAME);
    SSL_connect(ssl.get());  // writes the hello, then wants an answer
    char* data = nullptr;
    const long n = BIO_get_mem_data(out, &data);
    return Bytes(data, data + std::max(0L, n));
}

void dribble(Conn& c, const Bytes& bytes) {
    if (c.sent + 1 >= bytes.size()) return;  // never the last byte
    try {
        if (c.tls) {
            c.tls->send_all(&bytes[c.sent], 1);
        } else if (::send(c.fd(), &bytes[c.sent], 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;  // next time
            throw SocketError(std::strerror(errno));
        }
        ++c.sent;
    } catch (const std::exception&) {
        c.closed_by_agent();
    }
}

// Keeps the flood up for `seconds`: notices connections the agent closed,
// sends the slow senders' next byte when due, and returns the agent's peak.
bench::ProcStats hold(std::vector<Conn>& conns, double seconds, double every, int pid, const Bytes& hello,
                      const Bytes& answer) {
    bench::ProcStats peak = bench::proc_stats(pid);
    const auto t0 = Clock::now();
    double next_byte = 0;
    while (seconds_since(t0) < seconds) {
        notice_closed(conns, 250);
        if (seconds_since(t0) >= next_byte) {
            next_byte += every;
            for (auto& c : conns)
                if (c.state == State::open && c.kind != Kind::idle) dribble(c, c.kind == Kind::hello ? hello : answer);
        }
        peak = bench::max_of(peak, bench::proc_stats(pid));
    }
    return peak;
}

struct Login {
    double login_ms = -1, picture_ms = -1;
    std::string error;
};

Login timed_login(const std::string& host, std::uint16_t port, const std::string& password, const PinStore& pins) {
    Login r;
    try {
        const auto t0 = Clock::now();
        ClientConnection c = orvane::connect(pins, host, Credentials{password, std::nullopt}, port);
        r.login_ms = seconds_since(t0) * 1000;
        c.conn->set_recv_timeout(5);
        for (;;) {
            const Message m = recv_msg(*c.conn);
            if (m.type == MSG_FRAME || m.type == MSG_VIDEO) break;
        }
        r.picture_ms = seconds_since(t0) * 1000;
        c.conn->close();
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    return r;
}

void print_login(const char* label, const Login& l) {
    if (l.login_ms < 0)
        std::printf("  login %s: FAILED (%s)\n", label, l.error.c_str());
    else if (l.picture_ms < 0)
        std::printf("  login %s: %.0f ms, but no picture (%s)\n", label, l.login_ms, l.error.c_str());
    else
        std::printf("  login %s: %.0f ms (%s 1 s), first picture after %.0f ms\n", label, l.login_ms,
                    l.login_ms <= 1000 ? "within" : "NOT within", l.picture_ms);
}

void report(const char* label, Kind kind, std::vector<Conn>& conns) {
    int counts[7] = {};
    std::vector<double> after;
    for (auto& c : conns)
        if (c.kind == kind) {
            ++counts[static_cast<int>(c.state)];
            if (c.state == State::closed) after.push_back(c.closed_after);
        }
    const auto n = [&](State s) { return counts[static_cast<int>(s)]; };
    std::printf("  %s: %d connected, %d refused or reset, %d unanswered in %.0f s, %d skipped (not opened within "
                "%.0f s, or no socket)",
                label, n(State::open) + n(State::closed) + n(State::no_nonce), n(State::refused), n(State::unanswered),
                CONNECT_LIMIT, n(State::skipped), PHASE_LIMIT);
    if (kind == Kind::answer) std::printf(", %d closed before their nonce", n(State::no_nonce));
    std::printf("\n    closed by the agent: %zu", after.size());
    if (!after.empty()) {
        std::sort(after.begin(), after.end());
        std::printf(" (after %.1f / %.1f / %.1f s open: min / median / max)", after.front(), after[after.size() / 2],
                    after.back());
    }
    std::printf(", still open at the end: %d\n", n(State::open));
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows through a pipe too
    if (argc < 5) {
        std::cerr << "usage: flood HOST PORT PASSWORD AGENT_PID [--sources N] [--idle N] [--slow N] [--hold S] "
                     "[--every S] [--settle S]\n";
        return 2;
    }
    const std::string host = argv[1];
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    const std::string password = argv[3];
    const int pid = std::atoi(argv[4]);
    int sources = 1, idle = 2000, slow = 500;
    double hold_s = 35, every = 3, settle = 60;
    for (int i = 5; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const double v = std::atof(argv[i + 1]);
        if (option == "--sources") sources = std::clamp(int(v), 1, 65000);
        else if (option == "--idle") idle = int(v);
        else if (option == "--slow") slow = int(v);
        else if (option == "--hold") hold_s = v;
        else if (option == "--every") every = v;
        else if (option == "--settle") settle = v;
        else {
            std::cerr << "flood: unknown option " << option << "\n";
            return 2;
        }
    }
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    ignore_sigpipe();

    sockaddr_in agent{};
    agent.sin_family = AF_INET;
    agent.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &agent.sin_addr) != 1) {
        std::cerr << "flood: HOST must be an IPv4 address\n";
        return 2;
    }
    // Flood sources: 127.0.0.2 onwards.
    const auto source_of = [&](int i) { return in_addr{htonl(0x7F000002u + static_cast<std::uint32_t>(i % sources))}; };
    const PinStore pins(std::filesystem::temp_directory_path() / ("orvane-flood-pins-" + std::to_string(::getpid())));
    std::filesystem::remove(pins.file());
    const Bytes hello = client_hello();
    Bytes answer = {MSG_AUTH, 0, 0, 0, static_cast<std::uint8_t>(NONCE_SIZE)};
    answer.resize(answer.size() + NONCE_SIZE);

    std::printf("flood sources: %d address(es) from 127.0.0.2; ClientHello %zu bytes, nonce answer %zu bytes, "
                "one byte every %.0f s\n", sources, hello.size(), answer.size(), every);
    const bench::ProcStats start = bench::proc_stats(pid);
    bench::print_stats("agent at start:", start);
    print_login("with no flood", timed_login(host, port, password, pins));

    for (const bool slow_flood : {false, true}) {
        std::vector<Conn> conns(static_cast<std::size_t>(slow_flood ? slow : idle));
        for (std::size_t i = 0; i < conns.size(); ++i) {
            conns[i].kind = !slow_flood ? Kind::idle : i % 2 ? Kind::answer : Kind::hello;
            conns[i].source = source_of(static_cast<int>(i));
        }
        std::printf("%s flood: %zu connections\n", slow_flood ? "slow-sender" : "idle", conns.size());
        const auto t0 = Clock::now();
        connect_all(conns, agent);
        if (slow_flood) start_tls(conns);
        std::printf("  set up in %.1f s\n", seconds_since(t0));
        Login login;
        std::thread meanwhile([&] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            login = timed_login(host, port, password, pins);
        });
        const bench::ProcStats peak = hold(conns, hold_s, every, pid, hello, answer);
        meanwhile.join();
        print_login("during the flood", login);
        if (slow_flood) {
            report("ClientHello dribblers", Kind::hello, conns);
            report("nonce-answer dribblers", Kind::answer, conns);
        } else {
            report("idle connections", Kind::idle, conns);
        }
        bench::print_stats("  agent at the peak:", peak);
        conns.clear();
    }

    std::this_thread::sleep_for(std::chrono::duration<double>(settle));
    if (::kill(pid, 0) != 0) {
        std::printf("the agent is GONE\n");
        return 1;
    }
    const bench::ProcStats end = bench::proc_stats(pid);
    char label[64];
    std::snprintf(label, sizeof label, "agent %.0f s after the floods:", settle);
    bench::print_stats(label, end);
    std::printf("against the start: threads %+ld, descriptors %+ld, RSS %+.1f MiB\n", end.threads - start.threads,
                end.fds - start.fds, (end.rss_kib - start.rss_kib) / 1024.0);
    print_login("after the floods", timed_login(host, port, password, pins));
    std::filesystem::remove(pins.file());
    return 0;
}
