// One instance's ring keeper in this process, with a real second instance
// (another hub's web front) that comes and goes: registrations the other
// owns are handed back once it is up, its own stay, and the TCP relay's
// registrations are never handed back.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "orvane/relay/ring_keeper.h"
#include "relay_fixture.h"
#include "test_support.h"

namespace orvane::relay {
namespace {

class RingKeeperTest : public RelayServer {
protected:
    void SetUp() override {
        other_port = other_port_held.number();
        RelayConfig c;
        c.ring = {{"self", "127.0.0.1", 1, 1, 16}, {"other", "127.0.0.1", other_port, 2, 16}};
        c.ring_id = 1;
        c.ring_check_every = 0.1;
        c.ring_rise = c.ring_fall = 2;
        c.hand_back_over = 0.3;
        start(c);
        boost::asio::post(io_, [this] { RingKeeper::start(hub_); });
    }
    void TearDown() override {
        stop_other();
        RelayServer::TearDown();
    }

    // The other instance: a relay of its own on `other_port`.
    void start_other() {
        other_hub = std::make_shared<Hub>(other_io, RelayConfig{}, [](const std::string&) {});
        start_web_front(other_hub, {boost::asio::ip::make_address("127.0.0.1"), other_port}, nullptr);
        other_thread = std::thread([this] { run_event_loop(other_io, *other_hub); });
    }
    void stop_other() {
        other_io.stop();
        if (other_thread.joinable()) other_thread.join();
        other_hub.reset();
        other_io.restart();
    }

    // Nine-digit IDs that the ring of both places on `owner`.
    static std::vector<std::string> owned_by(unsigned owner, std::size_t count, int from) {
        const Ring both({{"self", "127.0.0.1", 1, 1, 16}, {"other", "127.0.0.1", 2, 2, 16}}, {1, 2});
        std::vector<std::string> out;
        for (int i = from; out.size() < count; ++i)
            if (both.owner(std::to_string(i)) == owner) out.push_back(std::to_string(i));
        return out;
    }

    std::shared_ptr<WebSocket> register_ws(const std::string& id) {
        auto ws = std::make_shared<WebSocket>(url_for(base(), "agent", {{"id", id}, {"key", "relay key"}}), 5);
        ws->sock().set_recv_timeout(5);
        EXPECT_TRUE(parse_relay_reply(ws->recv_json()).ok);
        return ws;
    }

    // Whether the relay ended the registration within `seconds`.
    static bool ended(WebSocket& ws, double seconds) {
        ws.sock().set_recv_timeout(seconds);
        try {
            ws.recv();
            return false;
        } catch (const TimeoutError&) {
            return false;
        } catch (const std::exception&) {
            return true;
        }
    }

    // Whether `text` has been logged `times` times, waiting up to five seconds.
    bool logged_times(const std::string& text, std::size_t times) {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(mutex_);
                std::size_t n = 0;
                for (const auto& line : log_) n += line.find(text) != std::string::npos;
                if (n >= times) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    bool online(const std::string& id) { return lookup(base(), "relay key", id).value("online", false); }

    // Held while the other comes and goes: refused when it is down, and
    // never another program's.
    test::ReservedPort other_port_held;
    std::uint16_t other_port = 0;
    boost::asio::io_context other_io;
    std::shared_ptr<Hub> other_hub;
    std::thread other_thread;
};

TEST_F(RingKeeperTest, HandsBackWhatAReturningInstanceOwnsAndKeepsTheRest) {
    ASSERT_TRUE(logged_times("ring: other (id 2) is down", 1));
    const auto mine = owned_by(1, 5, 100000000), theirs = owned_by(2, 5, 100000000);
    const std::string tcp_id = owned_by(2, 6, 100000000).back();
    std::vector<std::shared_ptr<WebSocket>> my_agents, their_agents;
    for (const auto& id : mine) my_agents.push_back(register_ws(id));
    for (const auto& id : theirs) their_agents.push_back(register_ws(id));
    Socket over_tcp = tcp({{"role", "agent"}, {"id", tcp_id}, {"key", "relay key"}});
    ASSERT_TRUE(recv_json(over_tcp).second.value("ok", false));

    // While the other is down, this instance owns every ID.
    EXPECT_FALSE(ended(*their_agents[0], 0.8));
    for (const auto& id : theirs) EXPECT_TRUE(online(id)) << id;

    start_other();
    ASSERT_TRUE(logged_times("ring: other (id 2) is up", 1));
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        EXPECT_TRUE(ended(*their_agents[i], 3)) << theirs[i] << " was not handed back";
        EXPECT_FALSE(online(theirs[i])) << theirs[i];
    }
    for (std::size_t i = 0; i < mine.size(); ++i) {
        EXPECT_FALSE(ended(*my_agents[i], 0.05)) << mine[i] << " is this instance's";
        EXPECT_TRUE(online(mine[i])) << mine[i];
    }
    EXPECT_TRUE(logged("handed back " + theirs[0] + " from 127.0.0.1: other owns it now"));

    // An agent registering here anyway (the balancer's view lags) is handed
    // back too; the TCP relay's registration stays whoever owns its ID.
    const auto late = register_ws(theirs[1]);
    EXPECT_TRUE(ended(*late, 3));
    EXPECT_TRUE(online(tcp_id)) << "a TCP registration was handed back";

    // The other goes away again: this instance owns everything once more.
    stop_other();
    ASSERT_TRUE(logged_times("ring: other (id 2) is down", 2));
    const auto back = register_ws(theirs[2]);
    EXPECT_FALSE(ended(*back, 1));
}

}  // namespace
}  // namespace orvane::relay
