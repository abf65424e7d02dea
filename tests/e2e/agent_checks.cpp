#include "agent_checks.h"

#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <optional>

#include "e2e_util.h"
#include "orvane/agent/jpeg.h"
#include "orvane/picture_messages.h"
#include "orvane/xfer.h"
#include "test_support.h"
#include "x11_test_util.h"
#include "xvfb.h"

namespace orvane::test {

bool is_notice(const Message& m, const std::string& text) {
    if (m.type != MSG_FILE || m.payload.empty() || m.payload[0] != FILE_NOTICE) return false;
    return parse_json(m.payload.data() + 1, m.payload.size() - 1).value("msg", "") == text;
}

void check_picture_and_new_window(Viewer& v, const std::string& display) {
    ASSERT_TRUE(v.wait_for([](const Message& m) { return m.type == MSG_FRAME; }, 10));
    // A size change forces a whole picture with the new settings.
    v.send(ev_settings(90, 0.5, 20, true, "jpeg"));
    ASSERT_TRUE(v.wait_for([](const Message& m) { return m.type == MSG_FRAME; }, 10));
    v.send(ev_settings(90, 1.0, 20, true, "jpeg"));
    auto frame = v.wait_for([](const Message& m) { return m.type == MSG_FRAME; }, 10);
    ASSERT_TRUE(frame);
    agent::JpegDecoder jpeg;
    EXPECT_EQ(jpeg.header(frame->payload.data(), frame->payload.size()).sub, agent::SUB_444);
    const agent::RgbPicture shown = jpeg.decode(frame->payload.data(), frame->payload.size());
    ASSERT_EQ(shown.width, 1920);
    EXPECT_GE(psnr(shown, grab_root(display)), 35.0);

    // Let the stream settle (refinements included), then map a red window
    // at (600, 400): a rectangle covering it must show it in place.
    v.wait_for([](const Message&) { return false; }, 1.5);
    EventWindow window(display, 600, 400, 200, 100, ExposureMask, 0xFF0000);
    auto rect = v.wait_for([&](const Message& m) {
        if (m.type != MSG_RECT) return false;
        const RectHeader h = parse_rect_header(m.payload);
        const agent::RgbPicture part =
            jpeg.decode(m.payload.data() + RECT_HEADER_SIZE, m.payload.size() - RECT_HEADER_SIZE);
        if (h.x > 600 || h.y > 400 || h.x + part.width < 800 || h.y + part.height < 500) return false;
        const std::uint8_t* centre = part.row(450 - h.y) + (700 - h.x) * 3;
        return centre[0] > 200 && centre[1] < 60 && centre[2] < 60;
    }, 10);
    EXPECT_TRUE(rect) << "no rectangle showed the new window at its place";
}

void check_clipboard_both_ways(Viewer& v, const std::string& display, std::size_t big_text_bytes) {
    auto is_clip = [](const std::string& text) {
        return [text](const Message& m) { return m.type == MSG_CLIP && std::string(m.payload.begin(), m.payload.end()) == text; };
    };
    // A text copied before the clipboard thread's first look counts as held
    // at session start and is not sent; on a slow machine that first look
    // may come late, so copy a fresh text until one arrives.
    bool arrived = false;
    for (int attempt = 0; attempt < 5 && !arrived; ++attempt) {
        const std::string copied = "copied on the desktop " + std::to_string(attempt);
        run_on_display(display, {"xclip", "-selection", "clipboard", "-i"}, copied);
        arrived = v.wait_for(is_clip(copied), 2).has_value();
    }
    EXPECT_TRUE(arrived);

    std::vector<std::string> texts = {"from the viewer \xE2\x9C\x93"};
    if (big_text_bytes) texts.emplace_back(big_text_bytes, 'q');
    for (const std::string& text : texts) {
        send_msg(*v.conn, MSG_CLIP, text);
        // A quarter of a megabyte through Wine's clipboard bridge can take
        // over ten seconds while the gate's other suites load the machine.
        EXPECT_TRUE(eventually([&] {
            return run_on_display(display, {"xclip", "-o", "-selection", "clipboard"}).out == text;
        }, std::chrono::seconds(30))) << text.size() << " bytes";
        EXPECT_FALSE(v.wait_for(is_clip(text), 1.5)) << "echoed";
    }
}

void check_files_each_way(Viewer& v, const std::filesystem::path& inbox, const std::string& served,
                          const std::string& served_content, const std::filesystem::path& downloads) {
    const std::string content = "hello from the viewer\n";
    v.send_file(4242, "hello.txt", content);
    EXPECT_TRUE(v.wait_for([](const Message& m) { return is_notice(m, "Saved on remote desktop: hello.txt"); }, 10));
    EXPECT_EQ(read_file(inbox / "hello.txt"), content);

    std::optional<std::filesystem::path> done;
    FileReceiver rx([&] { return downloads; }, [&](const std::filesystem::path& p) { done = p; });
    v.send(ev_get({served}));
    v.wait_for([&](const Message& m) {
        if (m.type == MSG_FILE) rx.handle(m.payload);
        return done.has_value();
    }, 10);
    ASSERT_TRUE(done);
    EXPECT_EQ(read_file(*done), served_content);
}

void check_ticket_after_restart(AgentProcess& agent, Viewer& v) {
    const std::string ticket = v.info.ticket;
    v.conn.reset();
    agent.kill();
    agent.start();
    Viewer back = login(agent, Credentials{"", ticket});
    EXPECT_EQ(back.info.w, 1920);
    EXPECT_NE(back.info.ticket, ticket);
}

void check_stops_on_signal(AgentProcess& agent, Viewer& v, int signal_number) {
    ASSERT_TRUE(v.next_picture(20)) << "the session streams before the stop";
    agent.signal(signal_number);
    EXPECT_EQ(agent.wait_exit(5), std::optional<int>(0)) << agent.output();
    EXPECT_THROW(v.wait_for([](const Message&) { return false; }, 10), std::exception) << "the session went on";
    std::string log = read_file(agent.dir() / "agent.log");
    while (!log.empty() && log.back() == '\n') log.pop_back();
    EXPECT_TRUE(log.ends_with(" agent stopped")) << log;
}

}  // namespace orvane::test
