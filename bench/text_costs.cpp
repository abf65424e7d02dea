// One cell of the text-costs table (bench/run_text_costs.sh): a client that
// watches one server on one workload and prints a machine-readable line.
//   text_costs orvane HOST:PORT PASSWORD PID DISPLAY MODE WORKLOAD [SECONDS COMMAND]
//   text_costs rfb    HOST:PORT -        PID DISPLAY MODE WORKLOAD [SECONDS COMMAND]
// MODE for our agent: "jpeg", "h264-plain" (H.264 as a viewer without
// rectangles asks), "h264" (as the viewer's "Medium" asks: 4:4:4, quality
// 75, 30 fps, rectangles over video when announced), "lossless"; for a VNC
// server: "tight" (Tight with JPEG quality 7) or "zrle". PID is the server's
// process, whose CPU is counted. WORKLOAD is a name; with SECONDS and
// COMMAND, the command is started with sh on DISPLAY, watched for 2 s, then
// measured for SECONDS; the name "latency" instead times 15 changes of a
// still screen to the first byte of the next picture.
// Prints "ROW MODE WORKLOAD pictures/s kB/s cpu%" or "LAT MODE ... median M ms, p90 P ms",
// or "SKIP MODE reason" when the server lacks the mode.
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "orvane/client.h"
#include "orvane/framing.h"
#include "orvane/net.h"
#include "orvane/protocol.h"
#include "proc_stats.h"
#include "screen_changes.h"
#include "workload.h"

using namespace orvane;
using Clock = std::chrono::steady_clock;

namespace {

long long now_ns() { return Clock::now().time_since_epoch().count(); }

struct Counters {
    std::atomic<long> pictures{0}, bytes{0};
    std::atomic<long long> first_byte_ns{0};  // steady clock of the last picture's first byte
};

// ---- our agent -----------------------------------------------------------------

// Picture messages, each acknowledged: frames, rects and video, and the
// lossless codec's two types.
bool is_picture(std::uint8_t type) {
    return type == MSG_FRAME || type == MSG_RECT || type == MSG_VIDEO || type == 11 || type == 12;
}

void read_pictures(Stream& conn, Counters& c) {
    const json ack = ev_simple(InputKind::ack);
    try {
        for (;;) {
            std::uint8_t header[HEADER_SIZE];
            _recv_exact_into(conn, header, HEADER_SIZE);
            const long long arrived = now_ns();
            const std::uint32_t len = (header[1] << 24) | (header[2] << 16) | (header[3] << 8) | header[4];
            _recv_exact(conn, len);
            if (!is_picture(header[0])) continue;
            c.first_byte_ns = arrived;
            ++c.pictures;
            c.bytes += static_cast<long>(len + HEADER_SIZE);
            send_json(conn, MSG_INPUT, ack);
        }
    } catch (const std::exception&) {
    }
}

// The settings event of a mode, or null when the agent does not offer it.
json mode_settings(const std::string& mode, const SessionInfo& info) {
    if (mode == "jpeg") return ev_settings(75, 1.0, 30, true, "jpeg");
    if (mode == "h264-plain" && info.has_feature(FEATURE_H264)) return ev_settings(75, 1.0, 30, true, "h264");
    // "Medium": rectangles over video as lossless updates where the agent
    // has them; "h264-jpeg-rects" as a viewer that takes only JPEG ones.
    if ((mode == "h264" || mode == "h264-jpeg-rects") && info.has_feature(FEATURE_H264)) {
        if (!info.has_feature(FEATURE_VIDEO_RECTS)) return ev_settings(75, 1.0, 30, true, "h264");
        json event = ev_settings_with_rects(75, 1.0, 30, true, "h264");
        if (mode == "h264" && info.has_feature("lossless")) event[SETTING_VIDEO_RECTS] = VIDEO_RECTS_LOSSLESS;
        return event;
    }
    if (mode == "lossless" && info.has_feature("lossless")) return ev_settings(75, 1.0, 30, true, "lossless");
    return nullptr;
}

// ---- a VNC server ------------------------------------------------------------------

void put(Stream& s, std::initializer_list<std::uint8_t> bytes) {
    const std::vector<std::uint8_t> b(bytes);
    s.send_all(b.data(), b.size());
}

void put_s32(std::vector<std::uint8_t>& out, std::int32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint32_t be32(const Bytes& b, std::size_t at = 0) {
    return (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}
int be16(const Bytes& b, std::size_t at = 0) { return (b[at] << 8) | b[at + 1]; }

void request_update(Stream& s, bool incremental, int w, int h) {
    put(s, {3, static_cast<std::uint8_t>(incremental), 0, 0, 0, 0, static_cast<std::uint8_t>(w >> 8),
            static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h)});
}

// Tight's compact length: 1 to 3 bytes, 7 bits each.
std::size_t compact_length(Stream& s) {
    std::size_t len = 0;
    for (int i = 0; i < 3; ++i) {
        const std::uint8_t b = _recv_exact(s, 1)[0];
        len |= static_cast<std::size_t>(i < 2 ? b & 0x7f : b) << (7 * i);
        if (i == 2 || !(b & 0x80)) break;
    }
    return len;
}

// Reads one Tight rectangle to its end (3 bytes a pixel: the pixel format
// asked for is 32-bit true colour of depth 24).
void skip_tight(Stream& s, int w, int h) {
    const std::uint8_t control = _recv_exact(s, 1)[0];
    const int kind = control >> 4;
    if (kind == 0x8) {  // fill
        _recv_exact(s, 3);
        return;
    }
    if (kind == 0x9) {  // JPEG
        _recv_exact(s, compact_length(s));
        return;
    }
    if (kind > 0x7) throw std::runtime_error("Tight: unknown compression " + std::to_string(kind));
    std::size_t size = static_cast<std::size_t>(w) * h * 3;
    if (kind & 0x4) {
        const std::uint8_t filter = _recv_exact(s, 1)[0];
        if (filter == 1) {  // palette
            const int colours = _recv_exact(s, 1)[0] + 1;
            _recv_exact(s, static_cast<std::size_t>(colours) * 3);
            size = colours == 2 ? static_cast<std::size_t>((w + 7) / 8) * h : static_cast<std::size_t>(w) * h;
        } else if (filter != 0 && filter != 2) {
            throw std::runtime_error("Tight: unknown filter");
        }
    }
    _recv_exact(s, size < 12 ? size : compact_length(s));
}

// Reads one FramebufferUpdate after its type byte to its end.
void skip_update(Stream& s) {
    const Bytes head = _recv_exact(s, 3);
    const int rects = be16(head, 1);
    for (int i = 0; i < rects; ++i) {
        const Bytes r = _recv_exact(s, 12);
        const int w = be16(r, 4), h = be16(r, 6);
        const auto encoding = static_cast<std::int32_t>(be32(r, 8));
        if (encoding == 7) skip_tight(s, w, h);
        else if (encoding == 16) _recv_exact(s, be32(_recv_exact(s, 4)));
        else if (encoding == 0) _recv_exact(s, static_cast<std::size_t>(w) * h * 4);
        else throw std::runtime_error("RFB: unexpected encoding " + std::to_string(encoding));
    }
}

// Handshake (RFB 3.8, security None), pixel format and encodings; returns
// the screen's size.
std::pair<int, int> rfb_open(Stream& s, const std::string& mode) {
    _recv_exact(s, 12);
    s.send_all(reinterpret_cast<const std::uint8_t*>("RFB 003.008\n"), 12);
    const Bytes types = _recv_exact(s, _recv_exact(s, 1)[0]);
    if (std::find(types.begin(), types.end(), 1) == types.end())
        throw std::runtime_error("the VNC server does not offer security type None");
    put(s, {1});
    if (be32(_recv_exact(s, 4)) != 0) throw std::runtime_error("VNC security failed");
    put(s, {1});  // shared
    const Bytes init = _recv_exact(s, 24);
    _recv_exact(s, be32(init, 20));
    // 32 bits a pixel, depth 24, little-endian true colour.
    put(s, {0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0});
    std::vector<std::int32_t> encodings =
        mode == "tight" ? std::vector<std::int32_t>{7, -32 + 7, -256 + 2, 0} : std::vector<std::int32_t>{16, 0};
    std::vector<std::uint8_t> msg = {2, 0, 0, static_cast<std::uint8_t>(encodings.size())};
    for (const std::int32_t e : encodings) put_s32(msg, e);
    s.send_all(msg.data(), msg.size());
    return {be16(init, 0), be16(init, 2)};
}

// Keeps one update request outstanding, as a viewer does, counting each update.
void read_updates(Stream& s, int w, int h, Counters& c) {
    try {
        request_update(s, false, w, h);
        for (;;) {
            const std::uint8_t type = _recv_exact(s, 1)[0];
            const long long arrived = now_ns();
            if (type == 0) {
                skip_update(s);
                c.first_byte_ns = arrived;
                ++c.pictures;
                request_update(s, true, w, h);
            } else if (type == 2) {  // bell
            } else if (type == 3) {  // server cut text
                _recv_exact(s, be32(_recv_exact(s, 7), 3));
            } else {
                throw std::runtime_error("RFB: unexpected message " + std::to_string(type));
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "text_costs: " << e.what() << "\n";
    }
}

// A VNC server's bytes, counted as they are read.
class CountingStream : public Stream {
public:
    CountingStream(Socket& s, std::atomic<long>& bytes) : s_(s), bytes_(bytes) {}
    void send_all(const std::uint8_t* data, std::size_t size) override { s_.send_all(data, size); }
    std::size_t recv_some(std::uint8_t* data, std::size_t size) override {
        const std::size_t n = s_.recv_some(data, size);
        bytes_ += static_cast<long>(n);
        return n;
    }
    void close() override { s_.close(); }
    void set_recv_timeout(double seconds) override { s_.set_recv_timeout(seconds); }
    void set_send_timeout(double seconds) override { s_.set_send_timeout(seconds); }

private:
    Socket& s_;
    std::atomic<long>& bytes_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 8) {
        std::cerr << "usage: text_costs orvane|rfb HOST:PORT PASSWORD PID DISPLAY MODE WORKLOAD [SECONDS COMMAND]\n";
        return 2;
    }
    const std::string side = argv[1], target = argv[2], password = argv[3], display = argv[5], mode = argv[6],
                      workload = argv[7];
    const auto colon = target.rfind(':');
    const std::string host = target.substr(0, colon);
    const auto port = static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1)));
    const std::vector<int> pids = bench::parse_pids(argv[4]);
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return 1;

    Counters c;
    std::shared_ptr<Stream> orvane_conn;
    std::unique_ptr<Socket> rfb;
    std::unique_ptr<CountingStream> counted;
    std::jthread reader;
    if (side == "orvane") {
        const PinStore pins(std::filesystem::temp_directory_path() / "orvane-text-costs-pins.json");
        std::filesystem::remove(pins.file());
        ClientConnection client = orvane::connect(pins, host, Credentials{password, std::nullopt}, port);
        const json settings = mode_settings(mode, client.info);
        if (settings.is_null()) {
            std::printf("SKIP %s the agent does not announce it\n", mode.c_str());
            return 0;
        }
        orvane_conn = std::move(client.conn);
        send_json(*orvane_conn, MSG_INPUT, settings);
        reader = std::jthread([&] { read_pictures(*orvane_conn, c); });
    } else {
        rfb = std::make_unique<Socket>(Socket::connect_tcp(host, port, 10));
        rfb->set_recv_timeout(30);
        counted = std::make_unique<CountingStream>(*rfb, c.bytes);
        const auto [w, h] = rfb_open(*counted, mode);
        reader = std::jthread([&, w = w, h = h] { read_updates(*counted, w, h, c); });
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));  // first picture, refinements, settling

    if (workload == "latency") {
        // Prints "LAT MODE change to first picture byte: median M ms, p90 P ms (...)".
        bench::change_latency(dpy, c.first_byte_ns, 15, "LAT " + mode);
    } else if (argc >= 10) {
        const double seconds = std::stod(argv[8]);
        const pid_t job = bench::start_workload(display, argv[9]);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const long pictures0 = c.pictures, bytes0 = c.bytes;
        const double cpu0 = bench::cpu_seconds(pids);
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double span = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("ROW %s %s %.1f %.2f %.2f\n", mode.c_str(), workload.c_str(), (c.pictures - pictures0) / span,
                    (c.bytes - bytes0) / span / 1000, 100 * (bench::cpu_seconds(pids) - cpu0) / span);
        bench::stop_workload(job);
    }
    std::fflush(stdout);
    XCloseDisplay(dpy);
    // Closing the connection ends the reader.
    if (orvane_conn) orvane_conn->close();
    if (rfb) rfb->close();
    return 0;
}
