// Finds content that moved vertically between the picture a viewer shows
// and the new capture (a scrolling terminal, a scrolled page), so that the
// viewer is told to move it instead of being sent its pixels again.
//
// Each 64-pixel column band of the screen keeps a hash of each of its rows.
// For the bands with changed tiles, changed rows of the capture whose hash
// is unique among the shown rows vote for an offset; the best offset of the
// band, or the best of all bands, is then tried, and the longest run of rows
// whose hashes equal the shown rows' at that offset becomes a move. Bands
// with equal moves side by side are joined. The caller compares the moved
// picture with the new one and sends whatever still differs.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "orvane/agent/tile_map.h"
#include "orvane/lossless.h"
#include "orvane/platform/screen.h"

namespace orvane::agent {

// A move must bring at least this many changed rows into place.
inline constexpr int MIN_MOVED_ROWS = 8;

class ScrollDetector {
public:
    // Hashes every row of `shown`, the picture the viewer now holds.
    void reset(const platform::BgraPicture& shown);

    // The moves, in order, that take `shown` closer to `now` in the tiles
    // `changed` marks (by row hashes: the caller checks the result). `source_ok` may veto a move by its source area (say,
    // pixels the viewer holds only approximately).
    std::vector<PictureMove> detect(const platform::BgraPicture& shown, const platform::BgraPicture& now,
                                    const TileMap& changed, const std::function<bool(const Rect&)>& source_ok);

    // `now` of the last detect() is what the viewer holds from here on.
    void commit();

private:
    struct Span {
        int top = 0, bottom = 0;  // rows of the band's changed tiles, first to last
    };
    std::uint64_t& shown_hash(int band, int y) { return shown_[static_cast<std::size_t>(band) * height_ + y]; }
    std::uint64_t& now_hash(int band, int y) { return now_[static_cast<std::size_t>(band) * height_ + y]; }
    std::vector<int> votes(int band, const Span& span, const TileMap& changed);
    // The longest run at offset dy in the band, as [top, bottom) of the
    // destination rows, and how many changed rows it covers.
    struct Run {
        int top = 0, bottom = 0, changed = 0;
    };
    Run run_at(int band, const Span& span, int dy);

    int width_ = 0, height_ = 0, bands_ = 0;
    std::vector<std::uint64_t> shown_, now_;
    std::vector<Span> spans_;  // per band; empty spans for unchanged bands
};

// The hash of `bytes` bytes at `data` (exposed for tests of the edges).
std::uint64_t row_hash(const std::uint8_t* data, std::size_t bytes);

}  // namespace orvane::agent
