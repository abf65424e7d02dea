// The test window's picture: a grid of flat colour cells that a JPEG at
// high quality keeps, different for each pattern number. Shared by the
// window that paints it and the tests that check a capture of it.
#pragma once

#include <vector>

namespace orvane::test {

struct PatternCell {
    int x, y, w, h;
    int r, g, b;
};

inline std::vector<PatternCell> pattern_cells(int width, int height, int pattern) {
    constexpr int COLUMNS = 8, ROWS = 6;
    std::vector<PatternCell> cells;
    for (int row = 0; row < ROWS; ++row)
        for (int col = 0; col < COLUMNS; ++col) {
            const int x = col * width / COLUMNS, y = row * height / ROWS;
            const int w = (col + 1) * width / COLUMNS - x, h = (row + 1) * height / ROWS - y;
            const int i = row * COLUMNS + col + pattern * 7;
            cells.push_back({x, y, w, h, (i * 53) % 256, (i * 97 + 40) % 256, (i * 151 + 90) % 256});
        }
    return cells;
}

// The colour the pattern has at a pixel.
inline PatternCell pattern_at(int width, int height, int pattern, int x, int y) {
    for (const PatternCell& c : pattern_cells(width, height, pattern))
        if (x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h) return c;
    return {};
}

}  // namespace orvane::test
