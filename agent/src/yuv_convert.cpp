#include "orvane/agent/yuv_convert.h"

namespace orvane::agent {

namespace {

// BT.601 in limited range with 8-bit coefficients, Y = 16 + 219/255 (0.299 R
// + 0.587 G + 0.114 B) and so on. Every sum fits in 16 bits, so the
// compiler converts 8 or 16 pixels at a time (this file is built with -O3);
// the coefficients of U and V each sum to 0, so greys stay exactly grey.
void convert_row(const std::uint8_t* __restrict bgra, int width, std::uint8_t* __restrict y,
                 std::uint8_t* __restrict u, std::uint8_t* __restrict v) {
    for (int x = 0; x < width; ++x) {
        const std::uint16_t b = bgra[4 * x], g = bgra[4 * x + 1], r = bgra[4 * x + 2];
        y[x] = static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
        u[x] = static_cast<std::uint8_t>((static_cast<std::int16_t>(112 * b - 38 * r - 74 * g + 128) >> 8) + 128);
        v[x] = static_cast<std::uint8_t>((static_cast<std::int16_t>(112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
}

}  // namespace

void bgra_to_yuv444(const platform::BgraPicture& capture, const YuvPlanes& out) {
    for (int row = 0; row < capture.height; ++row)
        convert_row(capture.row(row), capture.width, out.plane[0] + row * out.stride[0],
                    out.plane[1] + row * out.stride[1], out.plane[2] + row * out.stride[2]);
}

}  // namespace orvane::agent
