#include "ovm/Heightfield.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Exception.h"
#include "FileReplacement.h"
#include "serializer/Serializer.h"

namespace ovm
{

namespace
{
// Samples are read in blocks, so the list only grows as far as the file really
// holds data: a header that claims more than the file has ends with the
// serializer's read error after at most one block of extra memory.
constexpr std::size_t READ_BLOCK_SAMPLES = 1 << 16;

float decodeLittleEndianFloat(const unsigned char* bytes)
{
    const std::uint32_t bits = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                               std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
    float value;
    static_assert(sizeof(value) == sizeof(bits), "float must be 32 bits");
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

void checkResolution(std::uint32_t res_x, std::uint32_t res_z, const std::string& what)
{
    if (res_x < Heightfield::MIN_RESOLUTION || res_z < Heightfield::MIN_RESOLUTION)
        throw Exception("Heightfield ")
            << what << " has " << res_x << " x " << res_z << " samples; at least "
            << Heightfield::MIN_RESOLUTION << " x " << Heightfield::MIN_RESOLUTION << " are needed.";
    // The product is formed in 64 bits: two 32-bit counts overflow 32 bits.
    if (res_x > Heightfield::MAX_RESOLUTION || res_z > Heightfield::MAX_RESOLUTION ||
        std::uint64_t(res_x) * res_z > Heightfield::MAX_SAMPLES)
        throw Exception("Heightfield ")
            << what << " has " << res_x << " x " << res_z << " samples, more than a terrain may have.";
}

void checkSpacing(float spacing, const std::string& what)
{
    // Lookups divide by the spacing.
    if (!std::isfinite(spacing) || spacing <= 0.0f)
        throw Exception("Heightfield ") << what << " has the invalid sample spacing " << spacing << ".";
}
} // namespace

Heightfield Heightfield::fromSamples(std::uint32_t res_x, std::uint32_t res_z, float spacing,
                                     std::vector<float> samples)
{
    checkResolution(res_x, res_z, "in memory");
    checkSpacing(spacing, "in memory");
    if (samples.size() != std::size_t(res_x) * res_z)
        throw Exception("Heightfield of ")
            << res_x << " x " << res_z << " samples given " << samples.size() << " heights.";
    for (float h : samples)
        if (!std::isfinite(h))
            throw Exception("Heightfield in memory has a non-finite height.");

    Heightfield field;
    const auto bounds = std::minmax_element(samples.begin(), samples.end());
    field.min_height_ = *bounds.first;
    field.max_height_ = *bounds.second;
    field.samples_ = std::move(samples);
    field.res_x_ = res_x;
    field.res_z_ = res_z;
    field.spacing_ = spacing;
    return field;
}

Heightfield Heightfield::read(const std::string& file_name)
{
    serializer::Serializer s(file_name, serializer::SOF_READ);
    Heightfield field;
    field.res_x_ = s.readU32();
    field.res_z_ = s.readU32();
    field.max_height_ = s.readFloat();
    field.min_height_ = s.readFloat();
    field.spacing_ = s.readFloat();
    checkResolution(field.res_x_, field.res_z_, file_name);
    checkSpacing(field.spacing_, file_name);
    if (!std::isfinite(field.max_height_) || !std::isfinite(field.min_height_))
        throw Exception("Heightfield ") << file_name << " has non-finite height bounds.";
    if (field.min_height_ > field.max_height_)
        throw Exception("Heightfield ") << file_name << " has its lowest height " << field.min_height_
                                        << " above its highest " << field.max_height_ << ".";

    const std::size_t count = std::size_t(field.res_x_) * field.res_z_;
    std::vector<unsigned char> block;
    while (field.samples_.size() < count)
    {
        const std::size_t n = std::min(READ_BLOCK_SAMPLES, count - field.samples_.size());
        block.resize(n * 4);
        s.readBytes(block.data(), block.size());
        for (std::size_t i = 0; i < n; ++i)
        {
            const float h = decodeLittleEndianFloat(&block[i * 4]);
            if (!std::isfinite(h))
                throw Exception("Heightfield ")
                    << file_name << " has a non-finite height at sample " << field.samples_.size() << ".";
            // The stated bounds size the collision grid; a sample outside
            // them would stick out of it.
            if (h < field.min_height_ || h > field.max_height_)
                throw Exception("Heightfield ") << file_name << " has the height " << h << " at sample "
                                                << field.samples_.size() << ", outside its bounds.";
            field.samples_.push_back(h);
        }
    }
    return field;
}

void Heightfield::write(const std::string& file_name) const
{
    replaceFile(file_name, [this](const std::string& temporary) {
        serializer::Serializer s(temporary, serializer::SOF_WRITE + serializer::SOF_COMPRESSED);
        s.writeU32(res_x_);
        s.writeU32(res_z_);
        s.writeFloat(max_height_);
        s.writeFloat(min_height_);
        s.writeFloat(spacing_);
        // The sample block is read raw, without tags: in an untagged stream a
        // float value is exactly its four little-endian bytes.
        for (float h : samples_)
            s.writeFloat(h);
        s.finishWriting();
    });
}

} // namespace ovm
