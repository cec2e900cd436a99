// Writes a level's in-game minimap image "minimap.dds" from its heightfield:
// a height-tinted map (low ground dark green, high ground light ochre) with
// a soft relief shading and a contour line every CONTOUR metres. The image
// covers the terrain's whole extent: its left column is world x = 0, its top
// row world z = 0, as the minimap's texture matrix expects. Ground under the
// level's water bodies shows as water, darker where it is deeper. The same
// picture goes into "minimap.png", the server browser's preview of the level.
// Usage: make_minimaps <top folder> <level>
// <top folder> holds "data/"; the level is read from data/levels/<level>/
// (terrain.hm, objects.xml) and the images are written there.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Color.h"
#include "Exception.h"
#include "LevelWater.h"
#include "ModelBuilder.h"
#include "PngWriter.h"
#include "ovm/DataPaths.h"
#include "ovm/Heightfield.h"
#include "ovm/LevelData.h"

namespace
{
// Texels per side: a power of two that keeps the map sharp on the HUD's
// minimap, which shows a fraction of the level at a time.
constexpr unsigned SIZE = 256;
// Metres between contour lines, and the height range below which a level
// counts as flat (one colour, no contours).
constexpr float CONTOUR = 10.0f;
constexpr float FLAT_RANGE = 1.0f;
// Water this deep or deeper shows in the darkest blue.
constexpr float DEEP_WATER = 3.0f;

Color mix(const Color& a, const Color& b, float t)
{
    return Color(a.r_ + (b.r_ - a.r_) * t, a.g_ + (b.g_ - a.g_) * t, a.b_ + (b.b_ - a.b_) * t, 1.0f);
}

class Terrain
{
public:
    explicit Terrain(const ovm::Heightfield& field) : field_(field) {}

    float extent() const { return float(field_.res_x_) * field_.spacing_; }

    // Bilinear between the samples, clamped to the grid.
    float height(float x, float z) const
    {
        const float gx = std::clamp(x / field_.spacing_, 0.0f, float(field_.res_x_ - 1));
        const float gz = std::clamp(z / field_.spacing_, 0.0f, float(field_.res_z_ - 1));
        const unsigned x0 = std::min(unsigned(gx), field_.res_x_ - 2);
        const unsigned z0 = std::min(unsigned(gz), field_.res_z_ - 2);
        const float fx = gx - float(x0);
        const float fz = gz - float(z0);
        const auto at = [this](unsigned i, unsigned j) {
            return field_.samples_[std::size_t(j) * field_.res_x_ + i];
        };
        const float top = at(x0, z0) + (at(x0 + 1, z0) - at(x0, z0)) * fx;
        const float bottom = at(x0, z0 + 1) + (at(x0 + 1, z0 + 1) - at(x0, z0 + 1)) * fx;
        return top + (bottom - top) * fz;
    }

private:
    const ovm::Heightfield& field_;
};
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "Usage: make_minimaps <top folder> <level>\n");
        return 2;
    }
    try
    {
        std::filesystem::current_path(argv[1]);
        if (!ovm::isPlainPathComponent(argv[2]))
            throw Exception("Level name \"") << argv[2] << "\" is not one plain path component";
        const std::string folder = ovm::getLevelFolder(argv[2]);
        const ovm::Heightfield field = ovm::Heightfield::read(folder + "terrain.hm");
        ovm::LevelData level;
        level.load(argv[2]);
        std::vector<tools::WaterBox> water;
        for (const ovm::ObjectInfo& object : level.getObjectInfo())
            if (tools::isWater(object))
                tools::addWater(object, water);
        const Terrain terrain(field);
        const float extent = terrain.extent();
        const float texel = extent / float(SIZE);
        const float low = field.min_height_;
        const float range = field.max_height_ - field.min_height_;
        const bool flat = range < FLAT_RANGE;
        const Color valley(0.16f, 0.34f, 0.13f);
        const Color meadow(0.42f, 0.56f, 0.24f);
        const Color ridge(0.86f, 0.78f, 0.58f);
        const Color shallows(0.28f, 0.52f, 0.66f);
        const Color deep(0.08f, 0.2f, 0.42f);

        const auto pixel = [&](unsigned px, unsigned py) {
            // y counts from the bottom row, which shows the far end of z.
            const float x = (float(px) + 0.5f) * texel;
            const float z = extent - (float(py) + 0.5f) * texel;
            const float h = terrain.height(x, z);
            float depth = 0.0f;
            for (const tools::WaterBox& box : water)
                depth = std::max(depth, box.depthOver(Vector(x, h, z)));
            if (depth > 0.0f)
                return mix(shallows, deep, std::min(depth / DEEP_WATER, 1.0f));
            if (flat)
                return meadow;
            const float t = std::clamp((h - low) / range, 0.0f, 1.0f);
            Color c = t < 0.5f ? mix(valley, meadow, t * 2.0f) : mix(meadow, ridge, t * 2.0f - 1.0f);
            // Light from the north-west: slopes facing it a little brighter.
            const float dx = (terrain.height(x + texel, z) - terrain.height(x - texel, z)) / (2.0f * texel);
            const float dz = (terrain.height(x, z + texel) - terrain.height(x, z - texel)) / (2.0f * texel);
            const float shade =
                std::clamp(1.0f + 0.25f * (-dx - dz) / std::sqrt(1.0f + dx * dx + dz * dz), 0.75f, 1.15f);
            // A contour where a level of CONTOUR metres lies within this texel.
            const float neighbour = terrain.height(x + texel, z);
            const float below = terrain.height(x, z + texel);
            const bool contour = std::floor(h / CONTOUR) != std::floor(neighbour / CONTOUR) ||
                                 std::floor(h / CONTOUR) != std::floor(below / CONTOUR);
            const float line = contour ? 0.8f : 1.0f;
            return Color(c.r_ * shade * line, c.g_ * shade * line, c.b_ * shade * line, 1.0f);
        };
        tools::writeDds(folder + "minimap.dds", SIZE, SIZE, pixel);

        // The PNG's rows run top first, the top one showing z = 0 as well.
        std::vector<std::uint8_t> rgb;
        rgb.reserve(std::size_t(SIZE) * SIZE * 3);
        for (unsigned row = 0; row < SIZE; ++row)
            for (unsigned px = 0; px < SIZE; ++px)
            {
                const Color c = pixel(px, SIZE - 1 - row);
                for (float channel : {c.r_, c.g_, c.b_})
                    rgb.push_back(std::uint8_t(std::lround(std::clamp(channel, 0.0f, 1.0f) * 255.0f)));
            }
        writePng(folder + "minimap.png", SIZE, SIZE, 3, rgb);
    }
    catch (Exception& e)
    {
        std::fprintf(stderr, "make_minimaps: %s\n", e.getMessage().c_str());
        return 1;
    }
    return 0;
}
