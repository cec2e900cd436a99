#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include <zlib.h>

// Images for the terrain maps, written by hand so that the tests pin down
// which file row becomes which store row.
namespace png_fixture
{

using Pixel = std::array<std::uint8_t, 4>;
using PixelFunction = std::function<Pixel(unsigned x, unsigned rowFromTop)>;

inline void appendBigEndian32(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((v >> shift) & 0xff));
}

// Encodes a PNG by hand, rows in file order (top first), so that the tests
// pin down which file row becomes which store row without trusting the scene
// library's writer to use the same row order as its reader.
inline std::string encodePng(unsigned width, unsigned height, unsigned channels, const PixelFunction& pixel)
{
    std::string raw;
    for (unsigned row = 0; row < height; ++row)
    {
        raw.push_back('\0'); // filter: none
        for (unsigned x = 0; x < width; ++x)
        {
            const Pixel p = pixel(x, row);
            for (unsigned c = 0; c < channels; ++c)
                raw.push_back(char(p[c]));
        }
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                 reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size())) != Z_OK)
        throw std::runtime_error("cannot compress the test image");
    packed.resize(packedSize);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    const auto chunk = [&png](const std::string& type, const std::string& data) {
        appendBigEndian32(png, std::uint32_t(data.size()));
        const std::string body = type + data;
        png += body;
        appendBigEndian32(
            png, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    };
    const char colourTypes[] = {0, 0, 4, 2, 6}; // grey, grey + alpha, RGB, RGBA by channel count
    std::string header;
    appendBigEndian32(header, width);
    appendBigEndian32(header, height);
    header += std::string{char(8), colourTypes[channels], 0, 0, 0};
    chunk("IHDR", header);
    chunk("IDAT", packed);
    chunk("IEND", "");
    return png;
}

} // namespace png_fixture
