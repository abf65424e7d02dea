// A deterministic desktop-like BGRA picture for the streaming benchmarks:
// a task bar, window frames over a flat background, lines of text-like
// strokes, and a photo-like region of gradients and noise.
#pragma once

#include <filesystem>

#include "orvane/platform/screen.h"

namespace orvane::bench {

platform::BgraPicture desktop_picture(int width = 1920, int height = 1080);

// Writes the picture as a binary PPM (P6) for tools that read images from files.
void save_ppm(const platform::BgraPicture& picture, const std::filesystem::path& path);

}  // namespace orvane::bench
