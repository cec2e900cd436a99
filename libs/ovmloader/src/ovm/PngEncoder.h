#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovm
{

// Encodes an 8-bit PNG image (grey, grey + alpha, RGB or RGBA by channel
// count) from pixels given top row first: width × height × channels bytes.
// The level images the client reads are written with it, and the terrain
// tests use it to pin down which file row becomes which store row without
// trusting the scene library's writer. Throws Exception when the pixels do
// not match the size.
std::string encodePng(unsigned width, unsigned height, unsigned channels,
                      const std::vector<std::uint8_t>& pixels);

} // namespace ovm
