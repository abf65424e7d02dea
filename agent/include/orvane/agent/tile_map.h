// Where two captures of the screen differ, at the grain of 64 × 64 tiles,
// and the rectangles that cover the marked cells of a grid (of tiles, or of
// finer blocks): the lossless path's change detection.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "orvane/agent/image.h"
#include "orvane/lossless.h"
#include "orvane/platform/screen.h"

namespace orvane::agent {

inline constexpr int TILE = 64;

class TileMap {
public:
    // A map for a picture of this size in cells of `cell` pixels, none marked.
    void reset(int width, int height, int cell = TILE);
    void mark_all();
    int cols() const { return cols_; }
    int rows() const { return rows_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int cell() const { return cell_; }
    bool at(int tx, int ty) const { return cells_[static_cast<std::size_t>(ty) * cols_ + tx] != 0; }
    void set(int tx, int ty, bool marked) { cells_[static_cast<std::size_t>(ty) * cols_ + tx] = marked ? 1 : 0; }
    bool any() const;
    bool any_in_row(int ty) const;
    // The pixels of cell (tx, ty), cut at the picture's edges.
    Rect tile(int tx, int ty) const;

private:
    int width_ = 0, height_ = 0, cell_ = TILE, cols_ = 0, rows_ = 0;
    std::vector<std::uint8_t> cells_;
};

// Marks the 64 × 64 tiles where `a` and `b` (the same size) differ; with
// `only` (a map of tiles), looks at the tiles marked there alone.
void mark_changed(const platform::BgraPicture& a, const platform::BgraPicture& b, TileMap& out,
                  const TileMap* only = nullptr);

// Rectangles covering exactly the marked cells: the runs of marked cells in
// each row of cells, a run joined to the one above when both span the same
// columns.
std::vector<Rect> tile_rects(const TileMap& map);

// Applies a move to `picture` as a viewer applies it (lossless.h).
void move_area(platform::BgraPicture& picture, const PictureMove& move);

// Copies `area` of `from` into `to` (same sizes).
void copy_area(const platform::BgraPicture& from, platform::BgraPicture& to, const Rect& area);

}  // namespace orvane::agent
