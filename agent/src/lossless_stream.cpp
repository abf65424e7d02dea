// The lossless side of the picture loop. Runs on the session's streaming
// thread (see frame_source.h for what it shares with the session's other
// threads); the picture the viewer holds, the encoder and the loop state
// belong to this thread alone.
#include "orvane/agent/lossless_stream.h"

#include <algorithm>

#include "orvane/agent/jpeg_stream.h"
#include "orvane/agent/lossless_encoder.h"
#include "orvane/agent/scroll_detect.h"
#include "orvane/agent/streaming.h"
#include "orvane/agent/tile_map.h"
#include "orvane/lossless.h"

namespace orvane::agent {

namespace {

class LosslessCodec : public PictureCodec {
public:
    bool wanted(FrameSource& source) override {
        return streamed_codec(source.setting(&StreamSettings::codec)) == Codec::lossless;
    }

    void desktop_changed() override { whole_ = true; }

    bool prepare(FrameSource& source, Grab grab) override {
        if (!source.has_screen()) return false;  // nothing captured yet to show
        const platform::BgraPicture& screen = source.screen();
        if (shown_.width != screen.width || shown_.height != screen.height) whole_ = true;
        changed_ = grab == Grab::changed;
        if (changed_) note_changed_parts(source);
        return whole_ || changed_ || settled(source.start());
    }

    int max_inflight() const override { return MAX_INFLIGHT; }

    // A terminal scrolls in steps (the move, then the new lines): while it
    // scrolls, one capture of a whole step costs one update instead of two.
    double change_delay() const override { return scrolling_ ? SCROLL_STEP_TIME : 0; }

    bool send(FrameSource& source, bool& sent) override {
        const platform::BgraPicture& now = source.screen();
        const double start = source.start();
        const StreamSettings settings = source.settings();
        writer_.begin(now.width, now.height);

        if (whole_) {
            changed_tiles_.reset(now.width, now.height);
            changed_tiles_.mark_all();
            blocks_.reset(now.width, now.height, BLOCK);
            lossy_at_.assign(static_cast<std::size_t>(blocks_.cols()) * blocks_.rows(), 0.0);
            shown_ = now;
            encode_changes(now, changed_tiles_, settings, start, false);
        } else if (changed_) {
            mark_changed(shown_, now, changed_tiles_, anywhere_ ? nullptr : &may_differ_);
            const auto moves = scroll_.detect(shown_, now, changed_tiles_,
                                              [this](const Rect& from) { return !touches_lossy(from); });
            for (const PictureMove& m : moves) {
                writer_.add_move(m);
                move_area(shown_, m);
            }
            const TileMap* left = &changed_tiles_;
            moved_ = !moves.empty();
            if (moved_) {
                mark_changed(shown_, now, after_moves_, &changed_tiles_);
                left = &after_moves_;
            }
            encode_changes(now, *left, settings, start, true);
        } else {
            changed_tiles_.reset(now.width, now.height);
            moved_ = false;
        }
        refine(now, start);

        bool ok = true;
        if (writer_.moves() > 0 || writer_.rects() > 0) {
            scrolling_ = writer_.moves() > 0;
            ok = source.send(MSG_LOSSLESS, writer_.finish());
            sent = ok;
        }
        if (whole_) {
            scroll_.reset(shown_);
        } else {
            // After moves, only the tiles that still differed need copying.
            for (const Rect& r : tile_rects(moved_ ? after_moves_ : changed_tiles_)) copy_area(now, shown_, r);
            scroll_.commit();
        }
        whole_ = false;
        // The viewer's picture is the screen again.
        anywhere_ = false;
        may_differ_.reset(now.width, now.height);
        return ok;
    }

private:
    // Gathers the tiles where the screen may differ from `shown_`: the
    // capture's changed parts since the last send (all tiles when it cannot tell).
    void note_changed_parts(const FrameSource& source) {
        const platform::BgraPicture& now = source.screen();
        const auto& parts = source.changed_parts();
        if (parts.empty() || may_differ_.width() != now.width || may_differ_.height() != now.height) {
            anywhere_ = true;
            return;
        }
        for (const platform::MonitorRect& p : parts)
            for (int ty = p.top / TILE; ty <= (p.top + p.height - 1) / TILE; ++ty)
                for (int tx = p.left / TILE; tx <= (p.left + p.width - 1) / TILE; ++tx) may_differ_.set(tx, ty, true);
    }

    std::size_t block_index(int bx, int by) const { return static_cast<std::size_t>(by) * blocks_.cols() + bx; }

    // Whether any block that `area` touches holds JPEG pixels on the viewer.
    bool touches_lossy(const Rect& area) const {
        for (int by = area.top / BLOCK; by <= (area.bottom - 1) / BLOCK; ++by)
            for (int bx = area.left / BLOCK; bx <= (area.right - 1) / BLOCK; ++bx)
                if (lossy_at_[block_index(bx, by)] > 0) return true;
        return false;
    }

    // Whether a block sent as JPEG has been still long enough to be sent exactly.
    bool settled(double start) const {
        return std::any_of(lossy_at_.begin(), lossy_at_.end(),
                           [&](double at) { return at > 0 && start - at >= EXACT_SETTLE; });
    }

    // Sends the marked tiles: their photographic blocks as JPEG, the
    // others exactly, each group in as few rectangles as the blocks allow,
    // each rectangle cut to the pixels that differ when `tight`.
    void encode_changes(const platform::BgraPicture& now, const TileMap& tiles, const StreamSettings& settings,
                        double start, bool tight) {
        photo_.reset(now.width, now.height, BLOCK);
        exact_.reset(now.width, now.height, BLOCK);
        constexpr int PER_TILE = TILE / BLOCK;
        for (int ty = 0; ty < tiles.rows(); ++ty)
            for (int tx = 0; tx < tiles.cols(); ++tx) {
                if (!tiles.at(tx, ty)) continue;
                for (int by = ty * PER_TILE; by < std::min(photo_.rows(), (ty + 1) * PER_TILE); ++by)
                    for (int bx = tx * PER_TILE; bx < std::min(photo_.cols(), (tx + 1) * PER_TILE); ++bx)
                        (looks_photographic(now, photo_.tile(bx, by)) ? photo_ : exact_).set(bx, by, true);
            }
        for (const bool jpeg : {false, true}) {
            for (const Rect& area : tile_rects(jpeg ? photo_ : exact_)) {
                const auto box = tight ? diff_box(shown_, now, area) : std::optional<Rect>(area);
                if (!box) continue;
                encoder_.encode(now, *box, {jpeg, settings.quality, settings.sub}, writer_);
                mark_lossy(*box, jpeg ? start : 0.0);
            }
        }
    }

    // Notes a rectangle sent: JPEG makes every block it touches lossy;
    // exact pixels make the blocks it covers whole exact again.
    void mark_lossy(const Rect& area, double at) {
        for (int by = area.top / BLOCK; by <= (area.bottom - 1) / BLOCK; ++by) {
            for (int bx = area.left / BLOCK; bx <= (area.right - 1) / BLOCK; ++bx) {
                const Rect block = blocks_.tile(bx, by);
                const bool covered = area.left <= block.left && area.top <= block.top && area.right >= block.right &&
                                     area.bottom >= block.bottom;
                if (at > 0)
                    lossy_at_[block_index(bx, by)] = at;
                else if (covered)
                    lossy_at_[block_index(bx, by)] = 0;
            }
        }
    }

    // Sends exactly the lossy blocks that have been still for EXACT_SETTLE.
    void refine(const platform::BgraPicture& now, double start) {
        exact_.reset(now.width, now.height, BLOCK);
        bool any = false;
        for (int by = 0; by < exact_.rows(); ++by) {
            for (int bx = 0; bx < exact_.cols(); ++bx) {
                const double at = lossy_at_[block_index(bx, by)];
                if (at > 0 && start - at >= EXACT_SETTLE) {
                    exact_.set(bx, by, true);
                    any = true;
                }
            }
        }
        if (!any) return;
        for (const Rect& area : tile_rects(exact_)) {
            encoder_.encode(now, area, {false, 0, 0}, writer_);
            mark_lossy(area, 0.0);
        }
    }

    LosslessEncoder encoder_;
    LosslessWriter writer_;
    ScrollDetector scroll_;
    platform::BgraPicture shown_;  // what the viewer holds, JPEG tiles as their source pixels
    TileMap changed_tiles_, after_moves_;  // in tiles
    TileMap blocks_, photo_, exact_;        // in blocks
    std::vector<double> lossy_at_;          // per block: when it was last sent as JPEG, 0 when exact
    TileMap may_differ_;                    // in tiles; meaningful unless anywhere_
    bool anywhere_ = true;
    bool whole_ = true, changed_ = false, moved_ = false;
    bool scrolling_ = false;  // the last update sent held moves
};

}  // namespace

std::unique_ptr<PictureCodec> make_lossless_codec() { return std::make_unique<LosslessCodec>(); }

}  // namespace orvane::agent
