// Fuzzes the agent's handling of everything a viewer sends in a session:
// framed messages read as the session runner reads them and applied by its
// own dispatch, with the recording fake platform installed and a private
// folder for the agent and the user's home. Input events, settings,
// acknowledgements, "key", "ls" and "get" requests, clipboard texts and
// received files. A malformed message may only end the session with an
// orvane::Error; the stream settings stay in their ranges; received files
// land nowhere but in the inbox.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "fake_platform.h"
#include "fuzz_support.h"
#include "orvane/agent/files.h"
#include "orvane/agent/session_dispatch.h"
#include "orvane/agent/workers.h"

namespace fs = std::filesystem;

namespace {

struct Setup {
    orvane::fuzz::TempDir root{"orvane-session-fuzz"};
    orvane::platform::fake::FakePlatform fake;
    fs::path inbox;

    Setup() {
        // The agent's log lines go to standard output as well; libFuzzer
        // reports on standard error.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);

        fs::create_directories(root.path() / "agent");
        fs::create_directories(root.path() / "home" / "Desktop");
        orvane::agent::set_base_dir(root.path() / "agent");
        fake.folders->set_own_profile(root.path() / "home");
        fake.folders->set_public_folder(root.path() / "public");
        fake.install();
        inbox = orvane::agent::inbox_dir(orvane::platform::current());
        if (inbox.parent_path() != root.path() / "home" / "Desktop") __builtin_trap();
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

bool known_codec(orvane::Codec codec) {
    return std::any_of(orvane::CODECS.begin(), orvane::CODECS.end(),
                       [&](const orvane::CodecName& row) { return row.codec == codec; });
}

void check_settings(orvane::agent::Flow& flow) {
    const orvane::agent::StreamSettings s = flow.snapshot();
    if (s.quality < 10 || s.quality > 95 || s.fps < 1 || s.fps > 30 || !(s.scale >= 0.25 && s.scale <= 1.0) ||
        (s.sub != 0 && s.sub != 2) || s.inflight < 0 || !known_codec(s.codec))
        __builtin_trap();
}

// Lets the run's clipboard thread and "get" threads end, so that runs do
// not pile threads up. One still sending some huge file after 2 s is left
// behind, and later runs wait only for their own.
void wait_for_workers(int before) {
    for (int i = 0; i < 20000 && orvane::agent::workers_in_progress() > before; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// Received files are plain files directly in the inbox, and nothing else
// appeared in the home folder; empties the inbox for the next run.
void check_and_empty_inbox(const Setup& s) {
    std::error_code ec;
    const fs::path home = s.root.path() / "home";
    for (auto it = fs::recursive_directory_iterator(home, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path& p = it->path();
        if (p == home / "Desktop" || p == s.inbox) continue;
        if (p.parent_path() != s.inbox || !it->is_regular_file(ec) || it->is_symlink(ec)) __builtin_trap();
    }
    if (fs::exists(s.root.path() / "public", ec)) __builtin_trap();
    for (const auto& entry : fs::directory_iterator(s.inbox, ec)) fs::remove(entry.path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Setup& s = setup();
    const int workers_before = orvane::agent::workers_in_progress();
    {
        auto conn = std::make_shared<orvane::LockedConn>(std::make_shared<orvane::fuzz::SinkStream>());
        orvane::agent::Flow flow{orvane::platform::current()};
        const orvane::platform::MonitorRect mon{0, 0, 1920, 1080};
        orvane::agent::AgentXfer xfer(orvane::platform::current(), conn);
        orvane::fuzz::for_each_message(data, size, [&](const orvane::Message& msg) {
            orvane::agent::dispatch_message(msg, flow, xfer, mon);
            check_settings(flow);
        });
        xfer.close();  // as the runner does when the session ends
    }
    wait_for_workers(workers_before);
    check_and_empty_inbox(s);
    s.fake.input->clear();
    return 0;
}
