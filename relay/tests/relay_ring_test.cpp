// The ring: the instance a device ID belongs to, as the balancer places it,
// checked against answers HAProxy 2.6 gave for the same servers; the ring
// file; and how hand-backs are spread.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "orvane/relay/ring.h"
#include "orvane/relay/relay_options.h"
#include "orvane/relay/ring_keeper.h"
#include "test_support.h"

namespace orvane::relay {
namespace {

std::vector<RingMember> three(unsigned weight) {
    return {{"relay1", "127.0.0.1", 18081, 1, weight},
            {"relay2", "127.0.0.1", 18082, 2, weight},
            {"relay7", "127.0.0.1", 18083, 7, weight}};
}

// What HAProxy 2.6.12 (Debian's) answered for `balance url_param id` and
// `hash-type consistent` with servers of ids 1, 2 and 7, asked by URL.
struct Placement {
    unsigned weight;
    std::set<unsigned> up;
    std::map<std::string, unsigned> owners;
};
const std::vector<Placement> HAPROXY_PLACEMENTS = {
    {1, {1, 2, 7}, {{"1", 2}, {"42", 2}, {"123456789", 1}, {"987654321", 7}, {"100000000", 7}, {"100000001", 7},
                    {"555555555", 7}, {"314159265", 2}, {"271828182", 2}, {"999999999", 2}, {"000000001", 2},
                    {"12345678901234567890", 7}}},
    {1, {1, 7}, {{"1", 7}, {"42", 1}, {"123456789", 1}, {"987654321", 7}, {"100000000", 7}, {"100000001", 7},
                 {"555555555", 7}, {"314159265", 7}, {"271828182", 7}, {"999999999", 1}, {"000000001", 1},
                 {"12345678901234567890", 7}}},
    {16, {1, 2, 7}, {{"1", 7}, {"42", 1}, {"123456789", 2}, {"987654321", 1}, {"100000000", 1}, {"100000001", 7},
                     {"555555555", 2}, {"314159265", 1}, {"271828182", 7}, {"999999999", 7}, {"000000001", 7},
                     {"12345678901234567890", 7}}},
};

TEST(RelayRing, PlacesIdsWhereHaproxySendsThem) {
    for (const auto& p : HAPROXY_PLACEMENTS) {
        const Ring ring(three(p.weight), p.up);
        for (const auto& [id, owner] : p.owners)
            EXPECT_EQ(ring.owner(id), owner) << "ID " << id << ", weight " << p.weight << ", " << p.up.size() << " up";
    }
}

TEST(RelayRing, AnInstanceGoingDownMovesOnlyItsOwnIdsAndNoneIsLeftWithoutOwner) {
    const auto members = three(16);
    const Ring all(members, {1, 2, 7}), without2(members, {1, 7}), none(members, {});
    std::mt19937 random(7);
    std::map<unsigned, int> counts;
    for (int i = 0; i < 3000; ++i) {
        const std::string id = std::to_string(100000000 + random() % 900000000);
        const auto before = all.owner(id), after = without2.owner(id);
        ASSERT_TRUE(before && after);
        ++counts[*before];
        if (*before != 2) {
            EXPECT_EQ(*after, *before) << id;
        }
        EXPECT_NE(*after, 2u);
        EXPECT_EQ(none.owner(id), std::nullopt);
    }
    // Weight 16 (256 points each) spreads IDs evenly enough for three instances.
    for (const auto& [id, n] : counts) EXPECT_LT(n, 1500) << "instance " << id;
}

TEST(RelayRing, RingFilesAreTheBalancersServerLines) {
    const auto parsed = parse_ring(
        "# the relays\n"
        "server relay1 10.0.0.1:8080 id 1 weight 16 check inter 1s\n"
        "  server relay2 [::1]:8081 check id 12   # second\n\n");
    ASSERT_TRUE(std::holds_alternative<std::vector<RingMember>>(parsed)) << std::get<std::string>(parsed);
    const auto& m = std::get<std::vector<RingMember>>(parsed);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], (RingMember{"relay1", "10.0.0.1", 8080, 1, 16}));
    EXPECT_EQ(m[1], (RingMember{"relay2", "::1", 8081, 12, 1}));

    const std::vector<std::pair<std::string, std::string>> bad = {
        {"", "names no server"},
        {"server relay1 10.0.0.1:8080\n", "has no `id N`"},
        {"server relay1 10.0.0.1:8080 id 1\nserver relay2 10.0.0.2:8080 id 1\n", "line 2: id 1 is also relay1's"},
        {"server relay1 10.0.0.1:8080 id 1\nserver relay1 10.0.0.2:8080 id 2\n", "used twice"},
        {"server relay1 10.0.0.1 id 1\n", "bad address"},
        {"server relay1 10.0.0.1:0 id 1\n", "bad port"},
        {"server relay1 10.0.0.1:70000 id 1\n", "bad port"},
        {"server relay1 10.0.0.1:80 id x\n", "bad id"},
        {"server relay1 10.0.0.1:80 id 1 weight 0\n", "bad weight"},
        {"server relay1 10.0.0.1:80 id 1 weight 257\n", "bad weight"},
        {"server relay1 10.0.0.1:80 id\n", "id needs a value"},
        {"backend relays\n", "line 1: only `server` lines"},
    };
    for (const auto& [text, error] : bad) {
        const auto result = parse_ring(text);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << text;
        EXPECT_NE(std::get<std::string>(result).find(error), std::string::npos)
            << text << " gave: " << std::get<std::string>(result);
    }
}

TEST(RelayRing, HandBacksWaitForTheViewsToSettleThenSpreadEvenly) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto times = RingKeeper::hand_back_times(t0, 100, 3, 10);
    ASSERT_EQ(times.size(), 100u);
    EXPECT_EQ(times.front(), t0 + std::chrono::seconds(3));
    EXPECT_LT(times.back(), t0 + std::chrono::seconds(13));
    EXPECT_GT(times.back(), t0 + std::chrono::milliseconds(12800));
    // No two at once: each a tenth of a second after the one before.
    for (std::size_t i = 1; i < times.size(); ++i) {
        const auto gap = std::chrono::duration<double>(times[i] - times[i - 1]).count();
        EXPECT_NEAR(gap, 0.1, 1e-6);
    }
    EXPECT_TRUE(RingKeeper::hand_back_times(t0, 0, 3, 10).empty());
}

TEST(RelayRing, TheCommandLineTakesARingOnlyWhenItHoldsTogether) {
    const test::TempDir dir;
    const auto ring = (dir / "ring.txt").string(), bad = (dir / "bad.txt").string();
    test::write_file(ring, "server a 127.0.0.1:8081 id 1\nserver b 127.0.0.1:8082 id 2\n");
    test::write_file(bad, "server a 127.0.0.1:8081\n");
    test::write_file(dir / "named.txt", "server a relay.example.com:8081 id 1\n");

    const auto ok = parse_relay_options({"--open", "--ring", ring, "--ring-id", "2", "--ring-check-every", "0.5"});
    ASSERT_TRUE(std::holds_alternative<RelayConfig>(ok)) << std::get<OptionsError>(ok).message;
    EXPECT_EQ(std::get<RelayConfig>(ok).ring.size(), 2u);
    EXPECT_EQ(std::get<RelayConfig>(ok).ring_id, 2u);
    EXPECT_EQ(std::get<RelayConfig>(ok).ring_check_every, 0.5);

    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"--open", "--ring-id", "1"}, "--ring-id needs --ring"},
        {{"--open", "--ring", ring, "--ring-id", "3"}, "--ring-id 3 is not an id"},
        {{"--open", "--ring", ring}, "--ring-id 0 is not an id"},
        {{"--open", "--ring", bad, "--ring-id", "1"}, "has no `id N`"},
        {{"--open", "--ring", (dir / "none.txt").string(), "--ring-id", "1"}, "cannot read the ring file"},
        {{"--open", "--ring", (dir / "named.txt").string(), "--ring-id", "1"}, "needs an IP address"},
        {{"--open", "--ring", ring, "--ring-id", "1", "--cert", ring, "--key", ring}, "no --cert"},
        {{"--open", "--ring", ring, "--ring-id", "1", "--ring-check-every", "0"}, "ring checks"},
        {{"--open", "--ring", ring, "--ring-id", "1", "--ring-rise", "0"}, "ring checks"},
    };
    for (const auto& [args, error] : refused) {
        const auto parsed = parse_relay_options(args);
        ASSERT_TRUE(std::holds_alternative<OptionsError>(parsed)) << args.back();
        EXPECT_NE(std::get<OptionsError>(parsed).message.find(error), std::string::npos)
            << std::get<OptionsError>(parsed).message;
    }
}

// The shipped ring file must name the servers of the shipped haproxy.cfg
// exactly (ids and weights), or the instances would hand IDs back and forth.
TEST(RelayRing, TheDeploymentsRingFileIsItsHaproxyBackend) {
    const auto ring = read_ring_file(std::string(ORVANE_DEPLOY_DIR) + "/ring.txt");
    ASSERT_TRUE(std::holds_alternative<std::vector<RingMember>>(ring)) << std::get<std::string>(ring);

    std::ifstream cfg(std::string(ORVANE_DEPLOY_DIR) + "/haproxy.cfg");
    ASSERT_TRUE(cfg);
    std::string weight = "1", servers, line;
    bool hash_by_id = false, consistent = false;
    while (std::getline(cfg, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "default-server")
            for (std::string w; words >> w;)
                if (w == "weight") words >> weight;
        if (first == "server") servers += line + " weight " + weight + "\n";
        if (line.find("balance url_param id") != std::string::npos) hash_by_id = true;
        if (first == "hash-type") {
            std::string rest;
            std::getline(words, rest);
            consistent = rest == " consistent";
        }
    }
    EXPECT_TRUE(hash_by_id);
    EXPECT_TRUE(consistent) << "only the default function of `hash-type consistent` is the instances'";
    const auto backend = parse_ring(servers);
    ASSERT_TRUE(std::holds_alternative<std::vector<RingMember>>(backend)) << std::get<std::string>(backend);
    EXPECT_EQ(std::get<std::vector<RingMember>>(backend), std::get<std::vector<RingMember>>(ring));
}

}  // namespace
}  // namespace orvane::relay
