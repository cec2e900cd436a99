#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovm
{

// A level's heightfield as its file "terrain.hm" holds it: a regular grid of
// height samples in the x-z plane, x running fastest, with the grid's sample
// spacing and height bounds. The engine's terrain lookups and the data tool
// that makes the file share this one reader and writer. A plain value: the
// object owns its samples.
//
// File: gz-compressed, untagged; u32 samples along x, u32 along z, f32
// maximum height, f32 minimum height, f32 spacing (m), then the samples as
// little-endian f32.
struct Heightfield
{
    // The lookups read one sample before and two after a cell.
    static constexpr std::uint32_t MIN_RESOLUTION = 4;
    // Far above any level we make (257 to 2049 samples per side); a header
    // beyond them is corrupt. Samples are read in blocks in any case, so
    // memory only grows as far as the file really holds data.
    static constexpr std::uint32_t MAX_RESOLUTION = 16385;
    static constexpr std::uint64_t MAX_SAMPLES = std::uint64_t(1) << 27;

    // The samples (x fastest) with their bounds taken from them. Throws
    // Exception when the sizes, the spacing or a height do not fit the grid
    // rules of read.
    static Heightfield fromSamples(std::uint32_t res_x, std::uint32_t res_z, float spacing,
                                   std::vector<float> samples);
    // Throws Exception naming the file when it cannot be read or breaks a
    // grid rule (counts, spacing, a non-finite height or bound).
    static Heightfield read(const std::string& file_name);
    // Replaces the file whole (replaceFile); throws Exception naming it.
    void write(const std::string& file_name) const;

    std::uint32_t res_x_ = 0;
    std::uint32_t res_z_ = 0;
    float max_height_ = 0.0f;
    float min_height_ = 0.0f;
    float spacing_ = 0.0f;
    std::vector<float> samples_;
};

} // namespace ovm
