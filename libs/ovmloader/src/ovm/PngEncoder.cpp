/*
 * Gathers the rows into one buffer, deflates it in a single zlib call and wraps the result in
 * header, data and end chunks behind the PNG signature. The image is built in memory and returned
 * as a string of bytes.
 */
#include "ovm/PngEncoder.h"

#include <zlib.h>

#include "Exception.h"

namespace ovm
{

namespace
{
// PNG stores integers most significant byte first; shifting gives that on any host, so 258 goes
// out as 0, 0, 1, 2.
void appendBigEndian32(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((v >> shift) & 0xff));
}
} // namespace

std::string encodePng(unsigned width, unsigned height, unsigned channels,
                      const std::vector<std::uint8_t>& pixels)
{
    // Widening width first keeps the product from wrapping at 32 bits, where a wrong size could
    // match by chance.
    if (channels < 1 || channels > 4 || pixels.size() != std::size_t(width) * height * channels)
        throw Exception("PNG image: the pixels do not match ")
            << width << " x " << height << " x " << channels;
    std::string raw;
    raw.reserve((std::size_t(width) * channels + 1) * height);
    for (unsigned row = 0; row < height; ++row)
    {
        raw.push_back('\0'); // filter: none
        raw.append(reinterpret_cast<const char*>(pixels.data() + std::size_t(row) * width * channels),
                   std::size_t(width) * channels);
    }
    // Goes in as the buffer's capacity, the worst case for this input, and comes back as the bytes
    // used, hence the resize.
    uLongf packed_size = compressBound(uLong(raw.size()));
    std::string packed(packed_size, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                 reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size())) != Z_OK)
        throw Exception("PNG image: cannot compress ") << width << " x " << height << " pixels";
    packed.resize(packed_size);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    // The length counts the data alone, while the checksum covers type and data.
    const auto chunk = [&png](const std::string& type, const std::string& data) {
        appendBigEndian32(png, std::uint32_t(data.size()));
        const std::string body = type + data;
        png += body;
        appendBigEndian32(
            png, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    };
    // Entry 0 is padding that the channel check keeps out of reach.
    const char colour_types[] = {0, 0, 4, 2, 6}; // by channel count
    std::string header;
    appendBigEndian32(header, width);
    appendBigEndian32(header, height);
    header += std::string{char(8), colour_types[channels], 0, 0, 0};
    chunk("IHDR", header);
    chunk("IDAT", packed);
    chunk("IEND", "");
    return png;
}

} // namespace ovm
