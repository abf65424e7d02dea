#include "desktop_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <stdexcept>

namespace orvane::bench {

namespace {

// Small fixed pseudo-random generator so the picture is the same everywhere.
struct Lcg {
    std::uint32_t state;
    std::uint32_t next() { return state = state * 1664525u + 1013904223u; }
    int below(int n) { return static_cast<int>((next() >> 8) % static_cast<std::uint32_t>(n)); }
};

struct Canvas {
    platform::BgraPicture& p;
    void put(int x, int y, int r, int g, int b) {
        if (x < 0 || y < 0 || x >= p.width || y >= p.height) return;
        std::uint8_t* px = &p.pixels[(static_cast<std::size_t>(y) * p.width + x) * 4];
        px[0] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
        px[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
        px[2] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
        px[3] = 255;
    }
    void fill(int x0, int y0, int x1, int y1, int r, int g, int b) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) put(x, y, r, g, b);
    }
};

// Rows of word-like clusters of thin vertical and horizontal strokes.
void text(Canvas& c, Lcg& rng, int x0, int y0, int x1, int y1) {
    for (int line = y0; line + 14 < y1; line += 18) {
        int x = x0;
        while (x < x1 - 40) {
            const int letters = 2 + rng.below(8);
            for (int l = 0; l < letters && x < x1 - 8; ++l, x += 7) {
                const int shape = rng.below(4);
                c.fill(x, line + 3, x + 1, line + 12, 30, 30, 30);                       // stem
                if (shape & 1) c.fill(x, line + 3, x + 5, line + 4, 30, 30, 30);        // top bar
                if (shape & 2) c.fill(x + 4, line + 7, x + 5, line + 12, 30, 30, 30);   // second stem
                if (shape == 3) c.fill(x, line + 11, x + 5, line + 12, 60, 60, 60);     // base
            }
            x += 6;  // word gap
        }
    }
}

void photo(Canvas& c, Lcg& rng, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const double u = static_cast<double>(x - x0) / (x1 - x0), v = static_cast<double>(y - y0) / (y1 - y0);
            const int noise = rng.below(25) - 12;
            const double wave = 40 * std::sin(u * 9.0 + v * 4.0) * std::cos(v * 7.0);
            c.put(x, y, static_cast<int>(90 + 120 * u + wave) + noise, static_cast<int>(140 - 60 * v + wave / 2) + noise,
                  static_cast<int>(60 + 150 * v * u) + noise);
        }
    }
}

}  // namespace

platform::BgraPicture desktop_picture(int width, int height) {
    platform::BgraPicture p{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    Canvas c{p};
    Lcg rng{12345};
    c.fill(0, 0, width, height, 36, 84, 140);                     // flat desktop background
    c.fill(0, height - 40, width, height, 24, 24, 28);            // task bar
    for (int i = 0; i < 12; ++i) c.fill(10 + i * 48, height - 34, 38 + i * 48, height - 6, 80 + i * 10, 120, 200 - i * 8);

    // An editor window: title bar, white page of text.
    const int ex0 = width / 20, ey0 = height / 14, ex1 = width * 11 / 20, ey1 = height * 13 / 16;
    c.fill(ex0 - 1, ey0 - 1, ex1 + 1, ey1 + 1, 120, 120, 120);
    c.fill(ex0, ey0, ex1, ey0 + 30, 230, 230, 235);
    c.fill(ex0, ey0 + 30, ex1, ey1, 255, 255, 255);
    text(c, rng, ex0 + 10, ey0 + 40, ex1 - 10, ey1 - 10);

    // A picture viewer window with a photo.
    const int px0 = width * 9 / 16, py0 = height / 6, px1 = width * 31 / 32, py1 = height * 11 / 16;
    c.fill(px0 - 1, py0 - 1, px1 + 1, py1 + 1, 120, 120, 120);
    c.fill(px0, py0, px1, py0 + 30, 230, 230, 235);
    photo(c, rng, px0, py0 + 30, px1, py1);

    // A small dialog with a little text over both.
    const int dx0 = width * 2 / 5, dy0 = height * 5 / 8, dx1 = width * 3 / 5, dy1 = height * 7 / 9;
    c.fill(dx0, dy0, dx1, dy1, 240, 240, 240);
    text(c, rng, dx0 + 10, dy0 + 10, dx1 - 10, dy1 - 40);
    c.fill(dx1 - 90, dy1 - 34, dx1 - 10, dy1 - 10, 0, 120, 215);
    return p;
}

void save_ppm(const platform::BgraPicture& picture, const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << picture.width << ' ' << picture.height << "\n255\n";
    for (int y = 0; y < picture.height; ++y)
        for (const std::uint8_t* p = picture.row(y); p < picture.row(y) + picture.row_bytes(); p += 4) {
            const char rgb[3] = {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
            out.write(rgb, 3);
        }
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace orvane::bench
