#pragma once

// Writes 8-bit PNG images (grey, grey + alpha, RGB or RGBA by channel count),
// rows top first, for the level images the client reads.

#include <cstdint>
#include <string>
#include <vector>

// pixels: width × height × channels bytes, the top row first. Throws
// Exception naming the file when it cannot be written.
void writePng(const std::string& file, unsigned width, unsigned height, unsigned channels,
              const std::vector<std::uint8_t>& pixels);
