// What many sessions leave behind in a running agent, and one large upload:
//   soak HOST:PORT PASSWORD AGENT_PID [--sessions N] [--parallel N]
//        [--seconds S] [--upload-mib N]
// 1. N sessions (default 100), `parallel` at a time (default 10), each
//    taking pictures for S seconds (default 2, acknowledging every one) and
//    sending one small file, which the agent must confirm. One round of
//    `parallel` sessions first warms the agent up (its encoders, its
//    allocator's per-thread pools); then the agent's threads, descriptors
//    and RSS before, right after, and 5 s after, with a verdict: "grew" when
//    anything is above its value before once settled (RSS with 2 MiB slack).
//    The RSS at start-up (before the first session), its peak over all the
//    sessions and its value 5 s after the last one, against start-up: an
//    idle agent should hold at most twice what it held at start-up.
// 2. One session uploads a pseudo-random file of `upload-mib` MiB (default
//    1024, made on the fly, never stored here) while pictures stream: MB/s,
//    and a line "upload NAME sha256 HEX" for bench/run_soak.sh to check the
//    file the agent stored.
// The screen should be changing meanwhile. Run with
// bench/run_soak.sh [BUILD_DIR] [OPTIONS...], which starts an agent on a
// private Xvfb desktop, keeps its screen changing, runs this and checks the
// stored upload.
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "orvane/client.h"
#include "orvane/json_text.h"
#include "orvane/protocol.h"
#include "orvane/xfer.h"
#include "proc_stats.h"

using namespace orvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr long RSS_SLACK_KIB = 2048;
constexpr std::size_t SMALL_FILE = 4096;
constexpr std::size_t DATA_HEADER = 5;  // 'D' + transfer id

struct Target {
    std::string host;
    std::uint16_t port = 0;
    std::string password;
    std::filesystem::path pins;

    ClientConnection login() const {
        return orvane::connect(PinStore(pins), host, Credentials{password, std::nullopt}, port);
    }
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

bool is_picture(const Message& m) { return m.type == MSG_FRAME || m.type == MSG_RECT || m.type == MSG_VIDEO; }

// True for the agent's "Saved on remote desktop: NAME" notice.
bool saved_notice(const Message& m, const std::string& name) {
    if (m.type != MSG_FILE || m.payload.empty() || m.payload[0] != FILE_NOTICE) return false;
    return parse_json(m.payload.data() + 1, m.payload.size() - 1).value("msg", "") ==
           "Saved on remote desktop: " + name;
}

// Pseudo-random bytes (splitmix64): fast, and the same for the same seed.
class Noise {
public:
    explicit Noise(std::uint64_t seed) : state_(seed) {}
    void fill(std::uint8_t* out, std::size_t n) {
        for (std::size_t i = 0; i < n; i += 8) {
            std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            z ^= z >> 31;
            std::memcpy(out + i, &z, std::min<std::size_t>(8, n - i));
        }
    }

private:
    std::uint64_t state_;
};

// The largest RSS of a process, sampled ten times a second until stopped.
class PeakRss {
public:
    explicit PeakRss(int pid) : thread_([this, pid] {
        while (!stop_) {
            peak_ = std::max(peak_.load(), bench::rss_kib(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }) {}
    ~PeakRss() { stop(); }
    long stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return peak_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_{0};
    std::thread thread_;
};

// A file message's 'D' form for `id`, with room for CHUNK bytes behind it.
Bytes data_buffer(std::uint32_t id) {
    Bytes buf(DATA_HEADER + CHUNK);
    buf[0] = static_cast<std::uint8_t>(FILE_DATA);
    for (int i = 0; i < 4; ++i) buf[1 + i] = static_cast<std::uint8_t>(id >> (24 - 8 * i));
    return buf;
}

struct Tally {
    std::atomic<int> ok{0}, failed{0};
    std::atomic<long> pictures{0};
    std::mutex mutex;
    std::string first_error;
};

// One session: log in, send a small file, take pictures for `seconds`
// (acknowledging each) until the agent has confirmed the file, close.
void one_session(const Target& target, const std::string& name, double seconds, Tally& tally) {
    ClientConnection c = target.login();
    Stream& conn = *c.conn;
    const std::uint32_t id = next_transfer_id();
    send_msg(conn, MSG_FILE, file_message(FILE_BEGIN, {{"id", id}, {"name", name}, {"size", SMALL_FILE}}));
    Bytes data = data_buffer(id);
    Noise(id).fill(data.data() + DATA_HEADER, SMALL_FILE);
    send_msg(conn, MSG_FILE, data.data(), DATA_HEADER + SMALL_FILE);
    send_msg(conn, MSG_FILE, file_message(FILE_END, {{"id", id}}));

    conn.set_recv_timeout(0.5);
    bool saved = false;
    const auto t0 = Clock::now();
    while (!saved || seconds_since(t0) < seconds) {
        if (seconds_since(t0) > seconds + 15) throw Error("the agent did not confirm " + name);
        Message m;
        try {
            m = recv_msg(conn);
        } catch (const TimeoutError&) {
            continue;
        }
        if (is_picture(m)) {
            ++tally.pictures;
            send_json(conn, MSG_INPUT, ev_simple(InputKind::ack));
        }
        saved = saved || saved_notice(m, name);
    }
    conn.close();
}

// `count` sessions, `parallel` at a time.
void sessions(const Target& target, const std::string& prefix, int count, int parallel, double seconds,
              Tally& tally) {
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int p = 0; p < parallel; ++p)
        pool.emplace_back([&] {
            for (int i; (i = next++) < count;) {
                try {
                    one_session(target, prefix + std::to_string(i) + ".bin", seconds, tally);
                    ++tally.ok;
                } catch (const std::exception& e) {
                    ++tally.failed;
                    std::lock_guard lock(tally.mutex);
                    if (tally.first_error.empty()) tally.first_error = e.what();
                }
            }
        });
    for (auto& t : pool) t.join();
}

std::string hex(const unsigned char* p, unsigned n) {
    std::string out;
    char two[3];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", p[i]);
        out += two;
    }
    return out;
}

// Uploads `size` pseudo-random bytes as the file `name` while a reader
// thread acknowledges pictures, and waits for the agent to confirm it.
void upload(const Target& target, const std::string& name, std::uint64_t size) {
    ClientConnection c = target.login();
    Stream& conn = *c.conn;
    std::atomic<long> pictures{0};
    std::atomic<bool> saved{false};
    std::thread reader([&] {
        try {
            for (;;) {
                const Message m = recv_msg(conn);
                if (is_picture(m)) {
                    ++pictures;
                    send_json(conn, MSG_INPUT, ev_simple(InputKind::ack));
                }
                if (saved_notice(m, name)) saved = true;
            }
        } catch (const std::exception&) {
            // closed below, or by the agent
        }
    });

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr);
    const std::uint32_t id = next_transfer_id();
    Bytes data = data_buffer(id);
    Noise noise(0x0A5E5EED);
    const auto t0 = Clock::now();
    const long pictures0 = pictures;
    try {
        send_msg(conn, MSG_FILE, file_message(FILE_BEGIN, {{"id", id}, {"name", name}, {"size", size}}));
        for (std::uint64_t sent = 0; sent < size;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, size - sent));
            noise.fill(data.data() + DATA_HEADER, n);
            EVP_DigestUpdate(sha.get(), data.data() + DATA_HEADER, n);
            send_msg(conn, MSG_FILE, data.data(), DATA_HEADER + n);
            sent += n;
        }
        send_msg(conn, MSG_FILE, file_message(FILE_END, {{"id", id}}));
    } catch (...) {
        conn.close();
        reader.join();
        throw;
    }
    const double sending = seconds_since(t0);
    while (!saved && seconds_since(t0) < sending + 120) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double stored = seconds_since(t0);
    const long during = pictures - pictures0;
    conn.close();
    reader.join();

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digest_len = 0;
    EVP_DigestFinal_ex(sha.get(), digest, &digest_len);
    std::printf("upload of %.0f MiB: sent in %.1f s (%.0f MB/s)", size / 1048576.0, sending, size / sending / 1e6);
    if (saved)
        std::printf(", confirmed by the agent after %.1f s (%.0f MB/s)", stored, size / stored / 1e6);
    else
        std::printf(", NOT confirmed by the agent within 120 s of the last byte");
    std::printf("; %ld pictures meanwhile (%.1f/s)\n", during, during / stored);
    std::printf("upload %s sha256 %s\n", name.c_str(), hex(digest, digest_len).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows through a pipe too
    if (argc < 4) {
        std::cerr << "usage: soak HOST:PORT PASSWORD AGENT_PID [--sessions N] [--parallel N] [--seconds S] "
                     "[--upload-mib N]\n";
        return 2;
    }
    const std::string where = argv[1];
    const auto colon = where.rfind(':');
    const int pid = std::atoi(argv[3]);
    int count = 100, parallel = 10;
    double seconds = 2;
    std::uint64_t upload_mib = 1024;
    for (int i = 4; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--sessions") count = std::atoi(argv[i + 1]);
        else if (option == "--parallel") parallel = std::atoi(argv[i + 1]);
        else if (option == "--seconds") seconds = std::atof(argv[i + 1]);
        else if (option == "--upload-mib") upload_mib = std::strtoull(argv[i + 1], nullptr, 10);
        else {
            std::cerr << "soak: unknown option " << option << "\n";
            return 2;
        }
    }
    // Each run's agent has a new identity: trusted on first use, then forgotten.
    const Target target{where.substr(0, colon), static_cast<std::uint16_t>(std::stoi(where.substr(colon + 1))), argv[2],
                        std::filesystem::temp_directory_path() / ("orvane-soak-pins-" + std::to_string(::getpid()))};
    std::filesystem::remove(target.pins);
    const std::string prefix = "orvane-soak-" + std::to_string(::getpid()) + "-";

    const bench::ProcStats start = bench::proc_stats(pid);
    PeakRss peak(pid);
    // The first login alone, so that the pin is written once.
    Tally warm;
    try {
        one_session(target, prefix + "first.bin", seconds, warm);
    } catch (const std::exception& e) {
        std::printf("first session failed: %s\n", e.what());
        return 1;
    }
    sessions(target, prefix + "warm-", parallel, parallel, seconds, warm);
    std::printf("warm-up: %d sessions ok, %d failed\n", warm.ok + 1, warm.failed.load());
    std::this_thread::sleep_for(std::chrono::seconds(5));

    const bench::ProcStats before = bench::proc_stats(pid);
    Tally tally;
    const auto t0 = Clock::now();
    sessions(target, prefix, count, parallel, seconds, tally);
    const double took = seconds_since(t0);
    const bench::ProcStats after = bench::proc_stats(pid);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const bench::ProcStats settled = bench::proc_stats(pid);
    const long peak_kib = peak.stop();

    std::printf("%d sessions, %d at a time, in %.1f s: %d ok (each with its file confirmed), %d failed, "
                "%ld pictures\n",
                count, parallel, took, tally.ok.load(), tally.failed.load(), tally.pictures.load());
    if (!tally.first_error.empty()) std::printf("first failure: %s\n", tally.first_error.c_str());
    bench::print_stats("agent at start-up:", start);
    bench::print_stats("agent before:", before);
    bench::print_stats("agent right after:", after);
    bench::print_stats("agent 5 s later:", settled);
    const bool grew = settled.threads > before.threads || settled.fds > before.fds ||
                      settled.rss_kib > before.rss_kib + RSS_SLACK_KIB;
    std::printf("verdict: %s (threads %+ld, descriptors %+ld, RSS %+.1f MiB; RSS slack %ld MiB)\n",
                grew ? "GREW" : "no growth", settled.threads - before.threads, settled.fds - before.fds,
                (settled.rss_kib - before.rss_kib) / 1024.0, RSS_SLACK_KIB / 1024);
    std::printf("RSS: %.1f MiB at start-up, %.1f MiB peak, %.1f MiB 5 s after the last session (%.1fx start-up)\n",
                start.rss_kib / 1024.0, peak_kib / 1024.0, settled.rss_kib / 1024.0,
                static_cast<double>(settled.rss_kib) / std::max(1L, start.rss_kib));

    if (upload_mib > 0) {
        try {
            upload(target, prefix + "upload.bin", upload_mib << 20);
        } catch (const std::exception& e) {
            std::printf("upload failed: %s\n", e.what());
            return 1;
        }
        bench::print_stats("agent after the upload:", bench::proc_stats(pid));
    }
    std::filesystem::remove(target.pins);
    return tally.failed > 0 ? 1 : 0;
}
