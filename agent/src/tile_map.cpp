#include "orvane/agent/tile_map.h"

#include <algorithm>
#include <cstring>

namespace orvane::agent {

void TileMap::reset(int width, int height, int cell) {
    width_ = width;
    height_ = height;
    cell_ = cell;
    cols_ = (width + cell - 1) / cell;
    rows_ = (height + cell - 1) / cell;
    cells_.assign(static_cast<std::size_t>(cols_) * rows_, 0);
}

void TileMap::mark_all() { std::fill(cells_.begin(), cells_.end(), std::uint8_t{1}); }

bool TileMap::any() const { return std::find(cells_.begin(), cells_.end(), 1) != cells_.end(); }

bool TileMap::any_in_row(int ty) const {
    const auto row = cells_.begin() + static_cast<std::ptrdiff_t>(ty) * cols_;
    return std::find(row, row + cols_, 1) != row + cols_;
}

Rect TileMap::tile(int tx, int ty) const {
    return {tx * cell_, ty * cell_, std::min(width_, (tx + 1) * cell_), std::min(height_, (ty + 1) * cell_)};
}

void mark_changed(const platform::BgraPicture& a, const platform::BgraPicture& b, TileMap& out, const TileMap* only) {
    out.reset(a.width, a.height);
    const std::size_t tile_bytes = static_cast<std::size_t>(TILE) * 4;
    for (int ty = 0; ty < out.rows(); ++ty) {
        if (only != nullptr && !only->any_in_row(ty)) continue;
        const int top = ty * TILE, bottom = std::min(a.height, top + TILE);
        for (int y = top; y < bottom; ++y) {
            const std::uint8_t* ra = a.row(y);
            const std::uint8_t* rb = b.row(y);
            if (only == nullptr && std::memcmp(ra, rb, a.row_bytes()) == 0) continue;  // the common case
            for (int tx = 0; tx < out.cols(); ++tx) {
                if (out.at(tx, ty) || (only != nullptr && !only->at(tx, ty))) continue;
                const std::size_t left = tx * tile_bytes;
                const std::size_t bytes = std::min(tile_bytes, a.row_bytes() - left);
                if (std::memcmp(ra + left, rb + left, bytes) != 0) out.set(tx, ty, true);
            }
        }
    }
}

std::vector<Rect> tile_rects(const TileMap& map) {
    std::vector<Rect> done, open;  // `open` rectangles end at the row above
    for (int ty = 0; ty < map.rows(); ++ty) {
        std::vector<Rect> row;
        for (int tx = 0; tx < map.cols();) {
            if (!map.at(tx, ty)) {
                ++tx;
                continue;
            }
            const int first = tx;
            while (tx < map.cols() && map.at(tx, ty)) ++tx;
            const Rect a = map.tile(first, ty), b = map.tile(tx - 1, ty);
            row.push_back({a.left, a.top, b.right, a.bottom});
        }
        std::vector<Rect> next;
        for (Rect& r : row) {
            const auto above = std::find_if(open.begin(), open.end(), [&](const Rect& o) {
                return o.left == r.left && o.right == r.right;
            });
            if (above != open.end()) {
                r.top = above->top;
                open.erase(above);
            }
            next.push_back(r);
        }
        done.insert(done.end(), open.begin(), open.end());
        open = std::move(next);
    }
    done.insert(done.end(), open.begin(), open.end());
    return done;
}

void move_area(platform::BgraPicture& picture, const PictureMove& m) {
    const bool downwards = m.dst_y > m.src_y;
    for (int i = 0; i < m.h; ++i) {
        const int r = downwards ? m.h - 1 - i : i;
        std::memmove(picture.row(m.dst_y + r) + std::size_t{m.dst_x} * 4, picture.row(m.src_y + r) + std::size_t{m.src_x} * 4,
                     std::size_t{m.w} * 4);
    }
}

void copy_area(const platform::BgraPicture& from, platform::BgraPicture& to, const Rect& area) {
    for (int y = area.top; y < area.bottom; ++y)
        std::memcpy(to.row(y) + static_cast<std::size_t>(area.left) * 4,
                    from.row(y) + static_cast<std::size_t>(area.left) * 4, static_cast<std::size_t>(area.width()) * 4);
}

}  // namespace orvane::agent
