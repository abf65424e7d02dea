#include "orvane/agent/scroll_detect.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace orvane::agent {

namespace {

constexpr std::uint64_t K1 = 0x9E3779B97F4A7C15ull, K2 = 0xC2B2AE3D27D4EB4Full;

std::uint64_t rotl(std::uint64_t v, int r) { return v << r | v >> (64 - r); }

std::uint64_t load(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Ties go to the smaller offset, so the choice does not depend on order.
int most_voted(std::vector<int>& votes, int at_least) {
    std::sort(votes.begin(), votes.end());
    int best = 0, best_count = at_least - 1;
    for (std::size_t i = 0; i < votes.size();) {
        std::size_t j = i;
        while (j < votes.size() && votes[j] == votes[i]) ++j;
        if (static_cast<int>(j - i) > best_count) {
            best = votes[i];
            best_count = static_cast<int>(j - i);
        }
        i = j;
    }
    return best;
}

// A band needs a few agreeing rows before its own offset is tried.
constexpr int MIN_VOTES = 3;

}  // namespace

// Four independent lanes keep the multiplier busy; rows of a band are a
// multiple of 4 bytes, the tail is folded in 4 bytes at a time.
std::uint64_t row_hash(const std::uint8_t* data, std::size_t bytes) {
    std::uint64_t h[4] = {K1, K2, K1 ^ K2, bytes};
    std::size_t i = 0;
    for (; i + 32 <= bytes; i += 32)
        for (int l = 0; l < 4; ++l) h[l] = rotl(h[l] ^ load(data + i + 8 * l) * K1, 29) * K2;
    for (; i + 4 <= bytes; i += 4) {
        std::uint32_t v;
        std::memcpy(&v, data + i, 4);
        h[0] = rotl(h[0] ^ v * K1, 29) * K2;
    }
    for (; i < bytes; ++i) h[1] = rotl(h[1] ^ data[i] * K1, 29) * K2;
    std::uint64_t out = h[0] ^ rotl(h[1], 17) ^ rotl(h[2], 31) ^ rotl(h[3], 47);
    out ^= out >> 33;
    out *= K2;
    out ^= out >> 29;
    return out;
}

namespace {

std::size_t band_bytes(int width, int band) { return static_cast<std::size_t>(std::min(TILE, width - band * TILE)) * 4; }

const std::uint8_t* band_row(const platform::BgraPicture& p, int band, int y) {
    return p.row(y) + static_cast<std::size_t>(band) * TILE * 4;
}

}  // namespace

void ScrollDetector::reset(const platform::BgraPicture& shown) {
    width_ = shown.width;
    height_ = shown.height;
    bands_ = (width_ + TILE - 1) / TILE;
    shown_.assign(static_cast<std::size_t>(bands_) * height_, 0);
    now_ = shown_;
    spans_.assign(static_cast<std::size_t>(bands_), {});
    for (int b = 0; b < bands_; ++b)
        for (int y = 0; y < height_; ++y) shown_hash(b, y) = row_hash(band_row(shown, b, y), band_bytes(width_, b));
}

std::vector<int> ScrollDetector::votes(int band, const Span& span, const TileMap& changed) {
    std::vector<std::pair<std::uint64_t, int>> rows;
    rows.reserve(static_cast<std::size_t>(span.bottom - span.top));
    for (int y = span.top; y < span.bottom; ++y) rows.emplace_back(shown_hash(band, y), y);
    std::sort(rows.begin(), rows.end());
    std::vector<int> out;
    for (int y = span.top; y < span.bottom; ++y) {
        const std::uint64_t h = now_hash(band, y);
        if (!changed.at(band, y / TILE) || h == shown_hash(band, y)) continue;
        if (y > span.top && h == now_hash(band, y - 1)) continue;  // runs of equal rows (blank lines) prove nothing
        const auto [first, last] = std::equal_range(rows.begin(), rows.end(), std::pair<std::uint64_t, int>(h, 0),
                                                    [](const auto& a, const auto& b) { return a.first < b.first; });
        if (last - first == 1) out.push_back(y - first->second);
    }
    return out;
}

// Rows are matched by their 64-bit hashes alone: a collision would only
// make a move that the caller's comparison after the moves finds wrong and
// sends pixels for.
ScrollDetector::Run ScrollDetector::run_at(int band, const Span& span, int dy) {
    Run best, run{span.top, span.top, 0};
    for (int y = span.top; y <= span.bottom; ++y) {
        const int from = y - dy;
        const bool match =
            y < span.bottom && from >= 0 && from < height_ && now_hash(band, y) == shown_hash(band, from);
        if (match) {
            run.bottom = y + 1;
            if (now_hash(band, y) != shown_hash(band, y)) ++run.changed;
            continue;
        }
        if (run.changed > best.changed) best = run;
        run = {y + 1, y + 1, 0};
    }
    return best;
}

std::vector<PictureMove> ScrollDetector::detect(const platform::BgraPicture& shown, const platform::BgraPicture& now,
                                                const TileMap& changed,
                                                const std::function<bool(const Rect&)>& source_ok) {
    std::vector<PictureMove> moves;
    spans_.assign(static_cast<std::size_t>(bands_), {});
    if (shown.width != width_ || shown.height != height_ || now.width != width_ || now.height != height_ ||
        changed.cols() != bands_)
        return moves;

    std::vector<std::vector<int>> band_votes(static_cast<std::size_t>(bands_));
    std::vector<int> all_votes;
    for (int b = 0; b < bands_; ++b) {
        int first = -1, last = -1;
        for (int ty = 0; ty < changed.rows(); ++ty) {
            if (!changed.at(b, ty)) continue;
            if (first < 0) first = ty;
            last = ty;
        }
        if (first < 0) continue;
        Span& span = spans_[static_cast<std::size_t>(b)];
        span = {first * TILE, std::min(height_, (last + 1) * TILE)};
        for (int y = span.top; y < span.bottom; ++y)
            now_hash(b, y) = changed.at(b, y / TILE) ? row_hash(band_row(now, b, y), band_bytes(width_, b))
                                                     : shown_hash(b, y);
        band_votes[static_cast<std::size_t>(b)] = votes(b, span, changed);
        all_votes.insert(all_votes.end(), band_votes[static_cast<std::size_t>(b)].begin(),
                         band_votes[static_cast<std::size_t>(b)].end());
    }
    const int overall = most_voted(all_votes, MIN_VOTES);

    for (int b = 0; b < bands_; ++b) {
        const Span& span = spans_[static_cast<std::size_t>(b)];
        if (span.bottom <= span.top) continue;
        const int own = most_voted(band_votes[static_cast<std::size_t>(b)], MIN_VOTES);
        Run best;
        int best_dy = 0;
        for (const int dy : {own, overall}) {
            if (dy == 0) continue;
            const Run run = run_at(b, span, dy);
            if (run.changed > best.changed) {
                best = run;
                best_dy = dy;
            }
        }
        if (best.changed < MIN_MOVED_ROWS) continue;
        const int x = b * TILE, w = static_cast<int>(band_bytes(width_, b) / 4), h = best.bottom - best.top;
        const Rect source{x, best.top - best_dy, x + w, best.top - best_dy + h};
        if (!source_ok(source)) continue;
        const PictureMove move{static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(source.top),
                               static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
                               static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(best.top)};
        PictureMove* left = moves.empty() ? nullptr : &moves.back();
        if (left != nullptr && left->src_x + left->w == x && left->src_y == move.src_y &&
            left->dst_y == move.dst_y && left->h == move.h)
            left->w = static_cast<std::uint16_t>(left->w + w);
        else
            moves.push_back(move);
    }
    return moves;
}

void ScrollDetector::commit() {
    for (int b = 0; b < bands_; ++b) {
        const Span& span = spans_[static_cast<std::size_t>(b)];
        for (int y = span.top; y < span.bottom; ++y) shown_hash(b, y) = now_hash(b, y);
    }
    spans_.assign(static_cast<std::size_t>(bands_), {});
}

}  // namespace orvane::agent
