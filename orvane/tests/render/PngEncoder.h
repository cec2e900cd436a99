#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ovm/PngEncoder.h"

// Images for the terrain maps, drawn by a function of each pixel.
namespace png_fixture
{

using Pixel = std::array<std::uint8_t, 4>;
using PixelFunction = std::function<Pixel(unsigned x, unsigned rowFromTop)>;

// Encodes a PNG with the project's own encoder, rows in file order (top
// first), so that the tests pin down which file row becomes which store row
// without trusting the scene library's writer to use the same row order as
// its reader.
inline std::string encodePng(unsigned width, unsigned height, unsigned channels, const PixelFunction& pixel)
{
    std::vector<std::uint8_t> pixels;
    pixels.reserve(std::size_t(width) * height * channels);
    for (unsigned row = 0; row < height; ++row)
        for (unsigned x = 0; x < width; ++x)
        {
            const Pixel p = pixel(x, row);
            pixels.insert(pixels.end(), p.begin(), p.begin() + channels);
        }
    return ovm::encodePng(width, height, channels, pixels);
}

} // namespace png_fixture
