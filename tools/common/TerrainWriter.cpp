/*
 * Fills a square grid with heights from the caller's function, then writes it as a heightfield;
 * the parsing functions turn a tool's arguments into values that the grid can use.
 */
#include "TerrainWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

#include "Exception.h"
#include "ovm/Heightfield.h"

namespace tools
{
float smoothstep(float edge0, float edge1, float x)
{
    // The edges must differ. Between 10 and 20, x = 12.5 gives t = 0.25 and a result of about
    // 0.156.
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

unsigned parseUnsigned(const char* text, const char* what, unsigned max)
{
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    // Text without digits parses as 0, so the zero test rejects it too, while *end catches
    // trailing characters.
    if (!end || *end || value == 0 || value > max)
        throw Exception("Invalid ") << what << ": " << text;
    return unsigned(value);
}

float parsePositiveFloat(const char* text, const char* what)
{
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    // strtof accepts "inf" and "nan", hence the test for a finite value.
    if (!end || *end || !std::isfinite(value) || value <= 0.0f)
        throw Exception("Invalid ") << what << ": " << text;
    return value;
}

void writeTerrain(const std::string& output, unsigned resolution, float spacing,
                  const std::function<float(float, float, float)>& heightAt)
{
    // There is one interval fewer than samples: 257 samples 2 apart span 512. A resolution of 0
    // would wrap around here.
    const float size = float(resolution - 1) * spacing;
    std::vector<float> samples(std::size_t(resolution) * resolution);
    for (unsigned iz = 0; iz < resolution; ++iz)
        for (unsigned ix = 0; ix < resolution; ++ix)
            samples[ix + std::size_t(resolution) * iz] =
                heightAt(float(ix) * spacing, float(iz) * spacing, size);

    const ovm::Heightfield terrain =
        ovm::Heightfield::fromSamples(resolution, resolution, spacing, std::move(samples));
    const std::filesystem::path target(output);
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path());
    // Replaced whole, so a reader (or a second build folder generating the
    // same file) never sees half a file.
    terrain.write(output);
    std::cout << "Wrote " << output << ": " << resolution << " x " << resolution << " samples, spacing "
              << spacing << ", heights " << terrain.min_height_ << " to " << terrain.max_height_ << "\n";
}
} // namespace tools
