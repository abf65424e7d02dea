// Three real relay instances behind a real HAProxy (Debian's), hashed by
// device ID: 300 registration clients and two real agents spread over
// them, each on the instance the ring names; an instance killed and brought
// back while viewers reach the real agents through HAProxy; refusals as
// from one relay.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "agent_process.h"
#include "e2e_util.h"
#include "orvane/agent/relay.h"
#include "orvane/relay/ring.h"
#include "orvane/relay_client.h"
#include "orvane/relay_lookup.h"
#include "orvane/relay_wire.h"
#include "orvane/viewer/connector.h"
#include "orvane/wsrelay.h"
#include "relay_ring.h"
#include "test_support.h"
#include "xvfb.h"

namespace orvane::test {
namespace {

using relay::Ring;
using viewer::ConnectParams;
using viewer::Connector;
using viewer::Stores;
using clock = std::chrono::steady_clock;

const char* RELAY_KEY = "ring relay key";
constexpr std::size_t LIGHT_AGENTS = 300;

// An agent that only registers: the agent's loop without a desktop,
// pausing as long as the real one after a lost registration.
class RegistrationClient {
public:
    RegistrationClient(std::string base, std::string id)
        : base_(std::move(base)), id_(std::move(id)), thread_([this](std::stop_token stop) { run(stop); }) {}
    const std::string& id() const { return id_; }
    int registrations() const { return registrations_; }
    // Asks the thread to end; the destructor joins it.
    void stop() { thread_.request_stop(); }

private:
    void run(std::stop_token stop) {
        while (!stop.stop_requested()) {
            try {
                WebSocket ws(url_for(base_, "agent", {{"id", id_}, {"key", RELAY_KEY}}), 5);
                ws.sock().set_recv_timeout(5);
                if (!parse_relay_reply(ws.recv_json()).ok) throw ConnectionError("refused");
                ++registrations_;
                ws.sock().set_recv_timeout(0.3);
                while (!stop.stop_requested()) {
                    try {
                        ws.recv();
                    } catch (const TimeoutError&) {
                    }
                }
                return;
            } catch (const std::exception&) {
            }
            for (double waited = 0; waited < agent::WS_FIRST_PAUSE && !stop.stop_requested(); waited += 0.1)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::string base_, id_;
    std::atomic<int> registrations_{0};
    std::jthread thread_;
};

class RelayRingE2E : public ::testing::Test {
protected:
    void SetUp() override {
        authority = make_test_authority(dir.path());
        ::setenv("SSL_CERT_FILE", authority.ca_cert.c_str(), 1);
        ring = std::make_unique<RelayRing>(dir.path(), authority, RELAY_KEY, 3);
        paint_root(remote.name());
        std::filesystem::create_directories(dir / "viewer-home");
    }
    void TearDown() override {
        for (auto& c : light) c->stop();  // all at once: each takes a read timeout to end
        light.clear();
        for (auto& a : agents) a->kill();
        if (HasFailure() && ring)
            for (std::size_t i = 0; i < 3; ++i) std::cerr << "---- relay" << i + 1 << ":\n" << tail(ring->output(i));
        ::unsetenv("SSL_CERT_FILE");
    }

    static std::string tail(const std::string& text) {
        return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
    }

    Ring ring_with(const std::set<unsigned>& up) const { return Ring(ring->members(), up); }

    // A real agent with device ID `id`, registered through HAProxy.
    void start_agent(const std::string& id) {
        const auto d = dir / ("agent-" + id);
        std::filesystem::create_directories(d);
        agents.push_back(std::make_unique<AgentProcess>(d, remote.name()));
        write_file(d / "agent_password.txt", "ring-password");
        write_file(d / "agent_id.txt", id);
        write_file(d / "agent_relay.txt", ring->url() + "\n");
        write_file(d / "agent_relay_key.txt", std::string(RELAY_KEY) + "\n");
        agents.back()->start();
    }

    // Which instances (by ring id) hold each ID now, asked of each directly,
    // one ID at a time: a move takes the agents' pause, far longer than the
    // three questions about one ID.
    std::map<std::string, std::set<unsigned>> where(const std::vector<std::string>& ids) const {
        std::map<std::string, std::set<unsigned>> out;
        for (const auto& id : ids) {
            auto& on = out[id];
            for (std::size_t i = 0; i < 3; ++i) {
                try {
                    if (lookup(ring->direct_url(i), RELAY_KEY, id, 2).value("online", false))
                        on.insert(ring->members()[i].id);
                } catch (const std::exception&) {
                    // a killed instance holds nothing
                }
            }
        }
        return out;
    }

    // Waits up to `seconds` until every ID is registered on exactly the
    // instance `expected` names; fails on any ID seen on two instances.
    // Returns the seconds it took, or a negative number on a timeout.
    double until_placed(const Ring& expected, double seconds) {
        const auto start = clock::now();
        std::size_t misplaced = 0;
        while (std::chrono::duration<double>(clock::now() - start).count() < seconds) {
            misplaced = 0;
            for (const auto& [id, on] : where(all_ids)) {
                EXPECT_LE(on.size(), 1u) << "ID " << id << " is registered on two instances at once";
                if (on != std::set<unsigned>{*expected.owner(id)}) ++misplaced;
            }
            if (misplaced == 0) return std::chrono::duration<double>(clock::now() - start).count();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ADD_FAILURE() << misplaced << " IDs not on their instance after " << seconds << " s";
        return -1;
    }

    ClientConnection connect_by_id(const std::string& id, const std::string& relay_url,
                                   const std::string& key = RELAY_KEY) {
        Connector connector(ConnectParams{id, "ring-password", relay_url, key}, Stores(dir / "viewer-home"));
        return connector.open_conn([](const std::string&, const std::string&) { return true; }, std::nullopt);
    }

    static bool gets_picture(ClientConnection& c) {
        c.conn->set_recv_timeout(20);
        for (;;) {
            const Message m = recv_msg(*c.conn);
            if (m.type == MSG_FRAME || m.type == MSG_VIDEO) return true;
        }
    }

    // A session is still up when reading from it runs into silence, not
    // into its end.
    static bool still_up(ClientConnection& c) {
        c.conn->set_recv_timeout(0.5);
        try {
            for (int i = 0; i < 1000; ++i) recv_msg(*c.conn);
        } catch (const TimeoutError&) {
            return true;
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    TempDir dir;
    Xvfb remote;
    TestAuthority authority;
    std::unique_ptr<RelayRing> ring;
    std::vector<std::unique_ptr<AgentProcess>> agents;
    std::vector<std::unique_ptr<RegistrationClient>> light;
    std::vector<std::string> all_ids;
};

// Nine-digit IDs, the first found with each wanted owner on `ring`.
std::vector<std::string> ids_owned_by(const Ring& ring, const std::vector<unsigned>& owners, std::mt19937& random) {
    std::vector<std::string> out;
    for (const unsigned owner : owners) {
        for (;;) {
            const std::string id = std::to_string(100000000 + random() % 900000000);
            if (ring.owner(id) == owner) {
                out.push_back(id);
                break;
            }
        }
    }
    return out;
}

TEST_F(RelayRingE2E, IdsSpreadOverInstancesMoveWhenOneFailsAndMoveBackWhenItReturns) {
    const Ring all = ring_with({1, 2, 3}), without1 = ring_with({2, 3});
    std::mt19937 random(26);
    // The real agents: one on the instance that will be killed, one elsewhere.
    const auto real = ids_owned_by(all, {1, 2}, random);
    const std::string on_killed = real[0], elsewhere = real[1];
    for (const auto& id : real) start_agent(id);
    std::set<std::string> taken(real.begin(), real.end());
    while (light.size() < LIGHT_AGENTS) {
        const std::string id = std::to_string(100000000 + random() % 900000000);
        if (!taken.insert(id).second) continue;
        light.push_back(std::make_unique<RegistrationClient>(ring->url(), id));
    }
    all_ids.assign(taken.begin(), taken.end());

    // Where HAProxy sent each ID is where the instances' ring places it.
    const auto t0 = clock::now();
    ASSERT_GE(until_placed(all, 30), 0);
    std::cout << "all registered where the ring places them after "
              << std::chrono::duration<double>(clock::now() - t0).count() << " s" << std::endl;
    std::map<unsigned, std::size_t> per_instance;
    for (const auto& id : all_ids) ++per_instance[*all.owner(id)];
    for (const auto& [id, n] : per_instance) EXPECT_LE(n * 2, all_ids.size()) << "instance " << id << " holds " << n;
    EXPECT_EQ(per_instance.size(), 3u);

    ClientConnection through_killed = connect_by_id(on_killed, ring->url());
    ClientConnection survivor = connect_by_id(elsewhere, ring->url());
    EXPECT_TRUE(gets_picture(through_killed));
    EXPECT_TRUE(gets_picture(survivor));

    // Instance 1 fails: its IDs go to the others within the agents' pause.
    ring->kill(0);
    const double moved = until_placed(without1, 30);
    EXPECT_GE(moved, 0);
    std::cout << "IDs of the killed instance registered elsewhere after " << moved << " s" << std::endl;
    for (const auto& c : light)
        if (all.owner(c->id()) != 1u) {
            EXPECT_EQ(c->registrations(), 1) << c->id() << " was interrupted";
        }
    EXPECT_TRUE(still_up(survivor)) << "a session on another instance ended";
    ClientConnection after_kill = connect_by_id(on_killed, ring->url());
    EXPECT_TRUE(gets_picture(after_kill));
    ClientConnection again = connect_by_id(elsewhere, ring->url());
    EXPECT_TRUE(gets_picture(again));
    again.conn->close();

    // It comes back: the IDs it owns are handed back to it, the rest stay.
    ring->start(0);
    const double back = until_placed(all, 60);
    EXPECT_GE(back, 0);
    std::cout << "IDs moved back to the returned instance after " << back << " s" << std::endl;
    for (const auto& c : light)
        EXPECT_EQ(c->registrations(), all.owner(c->id()) == 1u ? 3 : 1) << c->id();
    EXPECT_TRUE(still_up(survivor)) << "a session on another instance ended";
    EXPECT_TRUE(still_up(after_kill)) << "a session joined after the kill ended when its agent moved back";
    ClientConnection after_return = connect_by_id(on_killed, ring->url());
    EXPECT_TRUE(gets_picture(after_return));
}

TEST_F(RelayRingE2E, RefusalsThroughHaproxyAreThoseOfOneRelay) {
    const auto refusal = [&](const std::string& url, const std::string& id, const std::string& key) {
        try {
            connect_by_id(id, url, key);
        } catch (const ConnectionError& e) {
            return std::string(e.what());
        }
        return std::string("connected");
    };
    const auto registration_refusal = [&](const std::string& url, const std::string& key) {
        try {
            WebSocket ws(url_for(url, "agent", {{"id", "222222222"}, {"key", key}}), 5);
            return std::string("registered");
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    };
    const std::string unknown = "111111111";
    const std::size_t owner = *ring_with({1, 2, 3}).owner(unknown) - 1;
    EXPECT_EQ(refusal(ring->url(), unknown, "not the key"), "wrong relay key");
    EXPECT_EQ(refusal(ring->url(), unknown, "not the key"), refusal(ring->direct_url(owner), unknown, "not the key"));
    EXPECT_EQ(refusal(ring->url(), unknown, RELAY_KEY), "device 111111111 is not online");
    EXPECT_EQ(refusal(ring->url(), unknown, RELAY_KEY), refusal(ring->direct_url(owner), unknown, RELAY_KEY));
    EXPECT_EQ(registration_refusal(ring->url(), "not the key"), registration_refusal(ring->direct_url(owner), "not the key"));
    EXPECT_NE(registration_refusal(ring->url(), "not the key").find("wrong relay key"), std::string::npos);
    EXPECT_EQ(lookup(ring->url(), RELAY_KEY, unknown), lookup(ring->direct_url(owner), RELAY_KEY, unknown));
}

}  // namespace
}  // namespace orvane::test
