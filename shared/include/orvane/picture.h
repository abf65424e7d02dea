// A 24-bit RGB picture: the form in which both ends hold the remote screen,
// and its 32-bit twin in the byte order a screen draws from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane {

// Pixels top-down, 3 bytes per pixel in R, G, B order, rows packed.
struct RgbPicture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;

    // Sets the size; keeps the buffer's capacity, leaves pixel values unspecified.
    void resize(int w, int h);
    std::size_t stride() const { return static_cast<std::size_t>(width) * 3; }
    std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * stride(); }
    const std::uint8_t* row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * stride(); }
    bool empty() const { return width <= 0 || height <= 0; }
};

// Pixels top-down, 4 bytes per pixel in B, G, R, 255 order, rows packed: the
// display's own form (QImage::Format_RGB32 on little-endian machines), so a
// viewer draws it without a conversion.
struct Rgb32Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;

    // Sets the size; keeps the buffer's capacity, leaves pixel values unspecified.
    void resize(int w, int h);
    std::size_t stride() const { return static_cast<std::size_t>(width) * 4; }
    std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * stride(); }
    const std::uint8_t* row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * stride(); }
    bool empty() const { return width <= 0 || height <= 0; }
};

}  // namespace orvane
