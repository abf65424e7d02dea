// The lossless codec end to end inside one process: the agent's picture
// loop on scripted screens, its messages decoded by the viewer's shared
// decoder, the shown picture compared with the source pixel for pixel.
// The scroll detector's moves are checked at the edges on their own.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "agent_test_support.h"
#include "manual_stream_clock.h"
#include "orvane/agent/image.h"
#include "orvane/agent/lossless_stream.h"
#include "orvane/agent/scroll_detect.h"
#include "orvane/agent/session.h"
#include "orvane/agent/streaming.h"
#include "orvane/lossless.h"

namespace orvane::agent {
namespace {

using platform::BgraPicture;

constexpr int LINE = 13;  // a terminal's text line, in pixels

BgraPicture filled(int w, int h, std::uint32_t bgr) {
    BgraPicture p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 255)};
    for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
        p.pixels[i] = static_cast<std::uint8_t>(bgr);
        p.pixels[i + 1] = static_cast<std::uint8_t>(bgr >> 8);
        p.pixels[i + 2] = static_cast<std::uint8_t>(bgr >> 16);
    }
    return p;
}

void put(BgraPicture& p, int x, int y, std::uint32_t bgr) {
    std::uint8_t* px = p.row(y) + static_cast<std::size_t>(x) * 4;
    px[0] = static_cast<std::uint8_t>(bgr);
    px[1] = static_cast<std::uint8_t>(bgr >> 8);
    px[2] = static_cast<std::uint8_t>(bgr >> 16);
}

// Text line `k` of a terminal: glyph-like strokes in two colours that
// differ from line to line, so each line's rows are its own.
void text_line(BgraPicture& p, const Rect& region, int k, int y0) {
    for (int r = 0; r < LINE; ++r) {
        const int y = y0 + r;
        if (y < region.top || y >= region.bottom) continue;
        for (int x = region.left; x < region.right; ++x) {
            const unsigned cell = static_cast<unsigned>((x - region.left) / 6 * 7919 + k * 104729);
            const bool ink = r > 1 && r < 11 && ((cell >> (r % 7)) ^ (x * 3 + r * k)) % 5 == 0;
            put(p, x, y, ink ? 0xE0E0E0u : 0x101010u);
        }
    }
}

// A terminal in `region` of a grey desktop showing lines from `first` on;
// a blue status line above and below it when there is room.
BgraPicture terminal(int w, int h, const Rect& region, int first) {
    BgraPicture p = filled(w, h, 0x808080u);
    for (int y = region.top, k = first; y < region.bottom; y += LINE, ++k) text_line(p, region, k, y);
    for (const int y : {region.top - 1, region.bottom})
        if (y >= 0 && y < h)
            for (int x = 0; x < w; ++x) put(p, x, y, 0xC04000u);
    return p;
}

// 20 colours in stripes (too many for a palette, too few for a photo),
// then a smooth gradient (a photo), side by side.
BgraPicture stripes_and_photo(int w, int h, int step) {
    BgraPicture p = filled(w, h, 0xFFFFFFu);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (x < w / 2)
                put(p, x, y, static_cast<std::uint32_t>(((x + step) / 3 % 20) * 0x0B0907u));
            else
                put(p, x, y, static_cast<std::uint32_t>(((x * 255 / w + step) & 255) | ((y * 255 / h) & 255) << 8 |
                                                        (((x + y + step) * 3) & 255) << 16));
        }
    return p;
}

RgbPicture rgb(const BgraPicture& p) {
    RgbPicture out;
    bgra_to_rgb(p, out);
    return out;
}

// What a viewer shows from lossless updates.
struct Shown {
    LosslessDecoder decoder;
    LosslessUpdate<RgbPicture> last;
    RgbPicture picture;
    void apply(const Message& m) {
        ASSERT_EQ(m.type, MSG_LOSSLESS);
        decoder.decode(m.payload, last);
        apply_update(picture, last);
    }
};

class LosslessStream : public test::AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        std::lock_guard lock(flow.mutex);
        flow.settings.codec = Codec::lossless;
        flow.settings.quality = 75;
        flow.settings.sub = SUB_444;
        flow.settings.fps = 30;
    }
    void TearDown() override {
        stop.set();
        {
            std::lock_guard lock(flow.mutex);
            flow.cv.notify_all();
        }
        if (loop.joinable()) loop.join();
        AgentTest::TearDown();
    }
    void start(StreamClock& clock = real_stream_clock()) {
        pair.client.set_recv_timeout(5);
        loop = std::thread([this, &clock] { stream(conn, stop, flow, clock); });
    }
    Message next() {
        Message m = recv_msg(pair.client);
        acknowledge(flow);
        return m;
    }

    orvane::test::TcpPair pair = orvane::test::make_tcp_pair();
    LockedConn conn{pair.server};
    test::ManualStreamClock manual_clock;  // for the tests that move time themselves; outlives the loop
    StopEvent stop;
    Flow flow{platform::current()};
    std::thread loop;
};

struct ExactCase {
    const char* name;
    int w, h;
    std::function<BgraPicture(int w, int h, int step)> picture;
    int steps;
    bool moves_after_first;  // every update after the first moves pixels
};

Rect whole(int w, int h) { return {0, 0, w, h}; }

const ExactCase EXACT_CASES[] = {
    {"one_pixel", 1, 1, [](int w, int h, int step) { return filled(w, h, step % 2 ? 0xFFFFFFu : 0u); }, 3, false},
    {"whole_1080p_screen_scrolls_up", 1920, 1080,
     [](int w, int h, int step) { return terminal(w, h, whole(w, h), step * step); }, 4, true},
    {"odd_size_region_at_top_and_bottom_edges", 333, 201,
     [](int w, int h, int step) { return terminal(w, h, {5, 0, 301, h}, 3 * step); }, 4, true},
    {"region_scrolls_down", 1001, 701,
     [](int w, int h, int step) { return terminal(w, h, {97, 50, 903, 650}, 10 - 2 * step); }, 4, true},
    {"region_of_odd_height_inside", 517, 389,
     [](int w, int h, int step) { return terminal(w, h, {3, 17, 514, 372}, step); }, 4, true},
    {"typing_one_cell_at_a_time", 640, 480,
     [](int w, int h, int step) {
         BgraPicture p = filled(w, h, 0x101010u);
         for (int s = 0; s <= step; ++s)
             for (int r = 2; r < 11; ++r) put(p, 10 + s * 6 + r % 4, 40 + r, 0xE0E0E0u);
         return p;
     },
     5, false},
};

class LosslessExact : public LosslessStream, public ::testing::WithParamInterface<ExactCase> {};

TEST_P(LosslessExact, EveryUpdateShowsItsPictureExactly) {
    const ExactCase& c = GetParam();
    start();
    Shown shown;
    std::size_t first_bytes = 0;
    for (int step = 0; step < c.steps; ++step) {
        SCOPED_TRACE("picture " + std::to_string(step));
        const BgraPicture source = c.picture(c.w, c.h, step);
        fake.screen->push(source);
        const Message m = next();
        ASSERT_NO_FATAL_FAILURE(shown.apply(m));
        ASSERT_EQ(shown.picture.width, c.w);
        ASSERT_EQ(shown.picture.height, c.h);
        EXPECT_TRUE(shown.picture.pixels == rgb(source).pixels);
        if (step == 0) first_bytes = m.payload.size();
        if (step > 0 && c.moves_after_first) {
            EXPECT_FALSE(shown.last.moves.empty());
            // Moving is the point: far fewer bytes than the first picture.
            EXPECT_LT(m.payload.size() * 2, first_bytes);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LosslessExact, ::testing::ValuesIn(EXACT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A terminal draws each step of a scroll in parts (the move, then the new
// lines). While it scrolls, a change is captured only once the rest of its
// step has had time to be drawn; any other change is captured at once.
TEST_F(LosslessStream, WhileScrollingAChangeWaitsForTheRestOfItsStep) {
    test::ManualStreamClock& clock = manual_clock;
    start(clock);
    pair.client.set_recv_timeout(0.002);
    Shown shown;
    // Whether a message arrived at the clock's present time.
    const auto arrived_now = [&] {
        clock.settle();
        try {
            shown.apply(next());
            return true;
        } catch (const TimeoutError&) {
            return false;
        }
    };
    const auto still_for = [&](double seconds) {
        for (double t = 0; t < seconds; t += test::ManualStreamClock::STEP) {
            clock.advance(test::ManualStreamClock::STEP);
            arrived_now();
        }
    };
    const Rect region{0, 0, 320, 240};
    fake.screen->push(terminal(320, 240, region, 0));
    ASSERT_TRUE(arrived_now()) << "the first picture";
    still_for(0.2);

    BgraPicture typed = terminal(320, 240, region, 0);
    put(typed, 100, 100, 0xFF0000u);
    fake.screen->push(typed);
    EXPECT_TRUE(arrived_now()) << "a typed key goes out at once";
    EXPECT_TRUE(shown.last.moves.empty());
    still_for(0.2);

    fake.screen->push(terminal(320, 240, region, 1));
    EXPECT_TRUE(arrived_now()) << "the first step of a scroll goes out at once";
    EXPECT_FALSE(shown.last.moves.empty());
    still_for(0.2);

    fake.screen->push(terminal(320, 240, region, 2));
    EXPECT_FALSE(arrived_now()) << "while it scrolls, the step is given time";
    clock.advance(SCROLL_STEP_TIME / 2);
    EXPECT_FALSE(arrived_now());
    clock.advance(SCROLL_STEP_TIME);
    ASSERT_TRUE(arrived_now());
    EXPECT_FALSE(shown.last.moves.empty());
    EXPECT_EQ(shown.picture.pixels, rgb(terminal(320, 240, region, 2)).pixels);
}

TEST_F(LosslessStream, PhotographicAreaGoesAsJpegThenExactOnceStill) {
    start();
    Shown shown;
    const BgraPicture first = stripes_and_photo(640, 480, 0), second = stripes_and_photo(640, 480, 5);
    fake.screen->push(first);
    ASSERT_NO_FATAL_FAILURE(shown.apply(next()));
    fake.screen->push(second);
    const RgbPicture was = rgb(first), expected = rgb(second);
    const auto stripes_as = [&](const RgbPicture& picture) {
        for (int y = 0; y < 480; ++y)
            if (std::memcmp(shown.picture.row(y), picture.row(y), 320 * 3) != 0) return false;
        return true;
    };
    // The stripes are exact at once, the photographic half close. A slow
    // run may first get the first picture's photographic tiles again, exact
    // after their still time, which leave the stripes as they were.
    for (int update = 0; update < 3; ++update) {
        ASSERT_NO_FATAL_FAILURE(shown.apply(next()));
        if (stripes_as(expected)) break;
        ASSERT_TRUE(stripes_as(was)) << "an update touched the stripes without making them exact";
    }
    ASSERT_TRUE(stripes_as(expected));
    EXPECT_GE(orvane::test::psnr(shown.picture, expected), 30.0);
    // Still for a moment: the JPEG tiles come again, exact.
    ASSERT_NO_FATAL_FAILURE(shown.apply(next()));
    EXPECT_TRUE(shown.picture.pixels == expected.pixels);
}

TEST_F(LosslessStream, TextBesideAMovingPictureInOneTileStaysExact) {
    // Text in the first 40 columns, a moving photo from column 48 on: both
    // in the first 64-pixel tiles.
    const auto picture = [](int step) {
        const BgraPicture photo = stripes_and_photo(512, 128, step);  // its right half
        BgraPicture p = terminal(256, 128, {0, 0, 40, 128}, step);
        for (int y = 0; y < 128; ++y) std::memcpy(p.row(y) + 48 * 4, photo.row(y) + (256 + 48) * 4, (256 - 48) * 4);
        return p;
    };
    start();
    Shown shown;
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE("picture " + std::to_string(step));
        const BgraPicture source = picture(step);
        fake.screen->push(source);
        ASSERT_NO_FATAL_FAILURE(shown.apply(next()));
        const RgbPicture expected = rgb(source);
        for (int y = 0; y < 128; ++y)
            ASSERT_EQ(0, std::memcmp(shown.picture.row(y), expected.row(y), 48 * 3)) << "row " << y;
    }
}

// ---- the scroll detector at the edges ----------------------------------------

struct Detected {
    std::vector<PictureMove> moves;
    BgraPicture after;  // `shown` with the moves applied
};

Detected detect(const BgraPicture& shown, const BgraPicture& now) {
    ScrollDetector detector;
    detector.reset(shown);
    TileMap changed;
    mark_changed(shown, now, changed);
    Detected d{detector.detect(shown, now, changed, [](const Rect&) { return true; }), shown};
    for (const PictureMove& m : d.moves) move_area(d.after, m);
    return d;
}

TEST(ScrollDetector, WholeScreenScrollIsOneMoveOfAllButTheNewLines) {
    for (const int lines : {1, 7}) {
        SCOPED_TRACE(std::to_string(lines) + " lines");
        const int w = 1920, h = 1080, dy = lines * LINE;
        const Detected d = detect(terminal(w, h, whole(w, h), 0), terminal(w, h, whole(w, h), lines));
        ASSERT_EQ(d.moves.size(), 1u);
        EXPECT_EQ(d.moves[0], (PictureMove{0, static_cast<std::uint16_t>(dy), w, static_cast<std::uint16_t>(h - dy), 0, 0}));
    }
}

TEST(ScrollDetector, MovedRowsEqualTheNewPictureWhereverTheRegionSits) {
    struct Region {
        const char* name;
        int w, h;
        Rect area;
        int from, to;
    };
    const Region regions[] = {
        {"top edge, scrolling up", 333, 201, {5, 0, 301, 201}, 0, 4},
        {"bottom edge, scrolling down", 333, 201, {0, 20, 333, 201}, 9, 5},
        {"narrow last band", 200, 150, {130, 10, 200, 140}, 0, 2},
        {"inside, odd sizes", 517, 389, {3, 17, 514, 372}, 2, 3},
    };
    for (const Region& r : regions) {
        SCOPED_TRACE(r.name);
        const BgraPicture before = terminal(r.w, r.h, r.area, r.from), after = terminal(r.w, r.h, r.area, r.to);
        const Detected d = detect(before, after);
        ASSERT_FALSE(d.moves.empty());
        const int dy = (r.from - r.to) * LINE;
        long long moved_rows = 0;
        for (const PictureMove& m : d.moves) {
            EXPECT_EQ(m.dst_y - m.src_y, dy);
            // Columns beside the region may come along (they are equal); rows may not.
            EXPECT_GE(std::min(m.src_y, m.dst_y), r.area.top);
            EXPECT_LE(std::max(m.src_y, m.dst_y) + m.h, r.area.bottom);
            moved_rows += m.h;
            for (int y = m.dst_y; y < m.dst_y + m.h; ++y)
                ASSERT_EQ(0, std::memcmp(d.after.row(y) + m.dst_x * 4, after.row(y) + m.dst_x * 4, m.w * 4u)) << y;
        }
        EXPECT_GE(moved_rows, r.area.height() - std::abs(dy) - 2 * LINE);
    }
}

TEST(ScrollDetector, UnrelatedChangesMoveNothing) {
    const BgraPicture a = stripes_and_photo(400, 300, 0), b = stripes_and_photo(400, 300, 9);
    EXPECT_TRUE(detect(a, b).moves.empty());
    const BgraPicture blank = filled(400, 300, 0), text = terminal(400, 300, whole(400, 300), 0);
    EXPECT_TRUE(detect(blank, text).moves.empty());
}

}  // namespace
}  // namespace orvane::agent
