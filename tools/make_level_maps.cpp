// Writes a level's client images from its heightfield: the colour lightmap
// "lm_color.png" (one texel per heightfield quad, grass green shaded by the
// slope towards the sun, rock grey where it is steep) and the detail map
// "detail.png" (one RGBA pixel per sample: full weight on detail class 0 on
// flat ground, class 1 on slopes).
// Usage: make_level_maps <level folder>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Exception.h"
#include "PngWriter.h"
#include "ovm/Heightfield.h"

namespace
{
// Slope (rise over run) from which ground counts as rock.
constexpr float STEEP_SLOPE = 0.6f;
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "Usage: make_level_maps <level folder>\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    try
    {
        const ovm::Heightfield field = ovm::Heightfield::read(folder + "terrain.hm");
        const unsigned rx = field.res_x_;
        const unsigned rz = field.res_z_;
        const float spacing = field.spacing_;
        auto height = [&](unsigned x, unsigned z) {
            return field.samples_[std::size_t(std::min(z, rz - 1)) * rx + std::min(x, rx - 1)];
        };
        std::vector<std::uint8_t> lightmap(std::size_t(rx) * rz * 3);
        std::vector<std::uint8_t> detail(std::size_t(rx) * rz * 4, 0);
        for (unsigned z = 0; z < rz; ++z)
            for (unsigned x = 0; x < rx; ++x)
            {
                const float dx = (height(x + 1, z) - height(x > 0 ? x - 1 : 0, z)) / (2.0f * spacing);
                const float dz = (height(x, z + 1) - height(x, z > 0 ? z - 1 : 0)) / (2.0f * spacing);
                const float slope = std::sqrt(dx * dx + dz * dz);
                // The sun stands in the south-west, 45 degrees high.
                const float nx = -dx, ny = 1.0f, nz = -dz;
                const float light = std::max(0.0f, (nx * -0.5f + ny * 0.7071f + nz * 0.5f) /
                                                       std::sqrt(nx * nx + ny * ny + nz * nz));
                const bool steep = slope > STEEP_SLOPE;
                const float base[3] = {steep ? 120.0f : 80.0f, steep ? 115.0f : 140.0f,
                                       steep ? 110.0f : 60.0f};
                const float shade = 0.45f + 0.75f * light;
                // The lightmap's rows run along z from its top row.
                std::uint8_t* texel = &lightmap[(std::size_t(z) * rx + x) * 3];
                for (int c = 0; c < 3; ++c)
                    texel[c] = std::uint8_t(std::min(255.0f, base[c] * shade));
                std::uint8_t* weights = &detail[(std::size_t(z) * rx + x) * 4];
                weights[steep ? 1 : 0] = 0xF0;
            }
        writePng(folder + "lm_color.png", rx, rz, 3, lightmap);
        writePng(folder + "detail.png", rx, rz, 4, detail);
    }
    catch (Exception& e)
    {
        std::fprintf(stderr, "make_level_maps: %s\n", e.getMessage().c_str());
        return 1;
    }
    return 0;
}
