// The session runner: session info, settings, acknowledgements and the
// clean-up after a malformed message.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "agent_test_support.h"
#include "orvane/agent/lockout.h"
#include "orvane/agent/session.h"
#include "orvane/agent/tickets.h"
#include "orvane/agent/workers.h"
#include "orvane/agent/xfer_service.h"
#include "orvane/protocol.h"

namespace orvane::agent {
namespace {

using orvane::test::read_file;

TEST(SessionSettings, EveryEventSetsEveryFieldWithDefaultsAndClamps) {
    struct Case {
        json event;
        int quality;
        double scale;
        int fps, sub;
        Codec codec;
    };
    const Case cases[] = {
        {json::object(), 60, 1.0, 12, 0, Codec::jpeg},
        {{{"quality", 200}}, 95, 1.0, 12, 0, Codec::jpeg},
        {{{"quality", 5}, {"scale", 0.1}, {"fps", 0}}, 10, 0.25, 1, 0, Codec::jpeg},
        {{{"quality", 12.9}, {"scale", 2}, {"fps", 60}}, 12, 1.0, 30, 0, Codec::jpeg},
        {{{"quality", 90}, {"scale", 0.5}, {"fps", 24.7}, {"sharp", true}, {"codec", "h264"}}, 90, 0.5, 24, 0, Codec::h264},
        {{{"fps", -3.7}, {"codec", "H264"}}, 60, 1.0, 1, 0, Codec::jpeg},
        {{{"sharp", false}}, 60, 1.0, 12, 2, Codec::jpeg},
        {{{"sharp", 0}}, 60, 1.0, 12, 2, Codec::jpeg},
        {{{"sharp", ""}}, 60, 1.0, 12, 2, Codec::jpeg},
        {{{"sharp", nullptr}}, 60, 1.0, 12, 2, Codec::jpeg},
        {{{"sharp", "yes"}}, 60, 1.0, 12, 0, Codec::jpeg},
        {{{"codec", "jpeg"}}, 60, 1.0, 12, 0, Codec::jpeg},
        {{{"codec", ""}}, 60, 1.0, 12, 0, Codec::jpeg},
        {{{"codec", "vp9"}}, 60, 1.0, 12, 0, Codec::jpeg},
        {{{"codec", 264}}, 60, 1.0, 12, 0, Codec::jpeg},
        {{{"codec", json::array({"h264"})}}, 60, 1.0, 12, 0, Codec::jpeg},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event.dump());
        StreamSettings s;
        s.inflight = 3;
        apply_settings(s, c.event);
        EXPECT_EQ(s.quality, c.quality);
        EXPECT_DOUBLE_EQ(s.scale, c.scale);
        EXPECT_EQ(s.fps, c.fps);
        EXPECT_EQ(s.sub, c.sub);
        EXPECT_EQ(s.codec, c.codec);
        EXPECT_EQ(s.inflight, 3);  // not a setting
    }
    StreamSettings s;
    EXPECT_THROW(apply_settings(s, {{"quality", "90"}}), ValueError);
    EXPECT_THROW(apply_settings(s, {{"scale", json::array()}}), ValueError);
    EXPECT_THROW(apply_settings(s, {{"fps", nullptr}}), ValueError);  // present, not a number
}

// Rectangles over video only while the viewer's latest settings ask for
// them: an event without the key (an older viewer's) turns them off.
TEST(SessionSettings, RectanglesOverVideoFollowEachEvent) {
    const struct {
        json event;
        bool video_rects;
    } cases[] = {
        {{{"codec", "h264"}, {"video_rects", true}}, true},
        {{{"codec", "h264"}, {"video_rects", 1}}, true},
        {{{"codec", "h264"}}, false},
        {{{"codec", "h264"}, {"video_rects", false}}, false},
        {{{"codec", "h264"}, {"video_rects", nullptr}}, false},
        {{{"codec", "h264"}, {"video-rects", true}}, false},  // the feature's name is not the key
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event.dump());
        StreamSettings s;
        s.video_rects = !c.video_rects;
        apply_settings(s, c.event);
        EXPECT_EQ(s.video_rects, c.video_rects);
    }
    EXPECT_FALSE(StreamSettings{}.video_rects) << "off until a viewer asks";
}

TEST(SessionSettings, InitialValuesHoldUntilTheFirstSettingsEvent) {
    const StreamSettings s;
    EXPECT_EQ(s.fps, 20);
    EXPECT_EQ(s.quality, 75);
    EXPECT_EQ(s.scale, 1.0);
    EXPECT_EQ(s.sub, 0);
    EXPECT_EQ(s.codec, Codec::jpeg);
}

TEST(SessionAck, NeverBelowZero) {
    Flow flow;
    flow.settings.inflight = 2;
    acknowledge(flow);
    EXPECT_EQ(flow.settings.inflight, 1);
    acknowledge(flow);
    acknowledge(flow);
    EXPECT_EQ(flow.settings.inflight, 0);
}

class SessionTest : public test::AgentTest {};

TEST_F(SessionTest, SessionInfoMembersInOrder) {
    auto pair = orvane::test::make_tcp_pair();
    auto agent_side = std::make_shared<Socket>(std::move(pair.server));
    std::thread runner([&] { run_session(platform::current(), agent_side, json{{"ticket", "t1"}}); });
    const Message info = recv_msg(pair.client);
    EXPECT_EQ(info.type, MSG_INFO);
    const std::string text(info.payload.begin(), info.payload.end());
    EXPECT_EQ(text.rfind("{\"ok\":true,\"w\":1920,\"h\":1080,\"name\":\"" + host_name() +
                             "\",\"ticket\":\"t1\",\"features\":[\"clip\",\"files\",\"h264\",\"lossless\",\"video-rects\",\"monitors\"],"
                             "\"monitors\":[{\"h\":1080,\"i\":0,\"name\":\"fake-0\",\"primary\":true,\"w\":1920,\"x\":0,\"y\":0}]}",
                         0),
              0u)
        << text;
    pair.client.close();
    runner.join();
}

TEST_F(SessionTest, MalformedInputEndsTheSessionWithTheWholeCleanUp) {
    orvane::test::write_file(dir / "agent_password.txt", "secret-pw");
    const auto home = dir / "home";
    std::filesystem::create_directories(home / "Desktop");
    fake.folders->set_own_profile(home);
    test::RunningListener agent;

    std::unique_ptr<TlsConnection> conn;
    const std::string ticket = test::login_with_password(agent.port(), "secret-pw", &conn)["ticket"];
    // A file begins but never ends, Shift goes down during the session, then
    // a broken input event arrives.
    send_msg(*conn, MSG_FILE, file_message(FILE_BEGIN, {{"id", 9}, {"name", "big.bin"}, {"size", 10}}));
    ASSERT_TRUE(orvane::test::eventually([&] { return std::filesystem::exists(inbox_dir(platform::current()) / "big.bin.part"); }));
    send_json(*conn, MSG_INPUT, ev_key(true, 0xA0));
    ASSERT_TRUE(orvane::test::eventually([&] { return fake.input->get_async_key_state(0xA0) != 0; }));
    send_msg(*conn, MSG_INPUT, std::string_view("this is not JSON"));
    ASSERT_TRUE(log_has("disconnected 127.0.0.1"));

    EXPECT_FALSE(std::filesystem::exists(inbox_dir(platform::current()) / "big.bin.part"));
    EXPECT_FALSE(std::filesystem::exists(inbox_dir(platform::current()) / "big.bin"));
    const json store = parse_json(read_file(dir / "sessions.json"));
    EXPECT_NEAR(store.at(TicketStore::hash(ticket))[0].get<double>() - wall_clock(), 90, 5);
    EXPECT_EQ(fake.input->get_async_key_state(0xA0), 0) << "released when the session ended";
    // The connection is closed by the agent.
    EXPECT_THROW(for (;;) recv_msg(*conn), Error);
}

// run_session returns only once every thread of the session has ended.
// Here the streaming thread and a "get" are both blocked sending to a
// viewer that reads nothing, when a malformed message ends the session.
TEST_F(SessionTest, AnEndedSessionLeavesNoThreadBehind) {
    const auto big = dir / "big.bin";
    orvane::test::write_file(big, std::string(8 << 20, 'x'));  // far more than the socket buffers hold
    auto sockets = Socket::pair();
    Socket& viewer = sockets.first;
    auto conn = std::make_shared<Socket>(std::move(sockets.second));
    const std::size_t before = test::thread_count();

    std::thread runner([&] { run_session(platform::current(), conn, json::object()); });
    ASSERT_EQ(recv_msg(viewer).type, MSG_INFO);
    send_json(viewer, MSG_INPUT, {{"t", "get"}, {"paths", {big.string()}}});
    send_msg(viewer, MSG_INPUT, std::string_view("this is not JSON"));
    runner.join();

    EXPECT_LE(test::thread_count(), before) << "a thread of the session still runs";
    EXPECT_EQ(workers_in_progress(), 0);
}

TEST_F(SessionTest, TheTicketIsRefreshedOnTheFirstMessageAfterEachMinute) {
    auto sockets = Socket::pair();
    Socket& viewer = sockets.first;
    auto conn = std::make_shared<Socket>(std::move(sockets.second));
    std::atomic<double> now{1000};
    std::mutex mutex;
    std::vector<bool> keeps;
    std::thread runner([&] {
        run_session(platform::current(), conn, json::object(), [&](bool final) {
            std::lock_guard lock(mutex);
            keeps.push_back(final);
        }, [&] { return now.load(); });
    });
    ASSERT_EQ(recv_msg(viewer).type, MSG_INFO);
    const auto kept = [&] {
        std::lock_guard lock(mutex);
        return keeps;
    };
    // Each move is seen injected before the clock moves on.
    const auto move_after = [&](double seconds) {
        now = now + seconds;
        const std::size_t before = fake.input->calls().size();
        send_json(viewer, MSG_INPUT, ev_move(0.5, 0.5));
        ASSERT_TRUE(orvane::test::eventually([&] { return fake.input->calls().size() > before; }));
    };
    move_after(0);  // the receive loop runs, its minute counting from 1000
    move_after(59);
    EXPECT_TRUE(kept().empty());
    move_after(2);  // 61 s after the start
    EXPECT_EQ(kept(), std::vector<bool>{false});
    move_after(59);
    EXPECT_EQ(kept().size(), 1u) << "a minute counts from the last refresh";
    move_after(2);
    EXPECT_EQ(kept(), (std::vector<bool>{false, false}));
    viewer.close();
    runner.join();
    EXPECT_EQ(kept(), (std::vector<bool>{false, false, true})) << "and once more at the end";
}

TEST_F(SessionTest, GetSendsAtMostTheFirst200Files) {
    orvane::test::write_file(dir / "agent_password.txt", "secret-pw");
    std::vector<std::string> paths;
    for (int i = 0; i < 250; ++i) {
        const auto p = dir / ("f" + std::to_string(i) + ".txt");
        orvane::test::write_file(p, std::to_string(i));
        paths.push_back(p.string());
    }
    test::RunningListener agent;
    std::unique_ptr<TlsConnection> conn;
    test::login_with_password(agent.port(), "secret-pw", &conn);
    send_json(*conn, MSG_INPUT, ev_get(paths));

    std::set<std::string> begun;
    conn->set_recv_timeout(0.2);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int quiet = 0;
    while (std::chrono::steady_clock::now() < until && quiet < 5) {
        Message m;
        try {
            m = recv_msg(*conn);
        } catch (const TimeoutError&) {
            if (begun.size() >= 200) ++quiet;  // done: wait a second for strays
            continue;
        }
        if (m.type == MSG_FRAME || m.type == MSG_RECT) send_json(*conn, MSG_INPUT, ev_simple(InputKind::ack));
        if (m.type == MSG_FILE && !m.payload.empty() && m.payload[0] == FILE_BEGIN)
            begun.insert(parse_json(m.payload.data() + 1, m.payload.size() - 1)["name"].get<std::string>());
    }
    EXPECT_EQ(begun.size(), 200u);
    EXPECT_TRUE(begun.count("f199.txt"));
    EXPECT_FALSE(begun.count("f200.txt"));
}

TEST_F(SessionTest, ListingTakesThePathMemberAsText) {
    orvane::test::write_file(dir / "agent_password.txt", "secret-pw");
    test::RunningListener agent;
    std::unique_ptr<TlsConnection> conn;
    test::login_with_password(agent.port(), "secret-pw", &conn);
    const json events[] = {{{"t", "ls"}}, {{"t", "ls"}, {"path", 5}}};
    for (const json& event : events) send_json(*conn, MSG_INPUT, event);

    std::vector<std::string> listed;
    conn->set_recv_timeout(10);
    while (listed.size() < 2) {
        const Message m = recv_msg(*conn);
        if (m.type == MSG_FRAME || m.type == MSG_RECT) send_json(*conn, MSG_INPUT, ev_simple(InputKind::ack));
        if (m.type == MSG_FILE && !m.payload.empty() && m.payload[0] == FILE_LISTING)
            listed.push_back(parse_json(m.payload.data() + 1, m.payload.size() - 1)["path"]);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"", "5"}));  // missing: the root; a number: its text
}

}  // namespace
}  // namespace orvane::agent
