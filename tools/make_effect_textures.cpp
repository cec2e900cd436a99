// Writes the particle textures of the effects: soft puffs of smoke, fire and
// dust, a spark, a muzzle flare, a water droplet and a tracer streak. Each is
// white or lightly tinted where the particle's colour range tints it, with
// the shape in the alpha channel, clear at the border so that a particle's
// quad never shows its edge. Usage: make_effect_textures <particle texture folder>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>

#include "ToolMain.h"
#include "Color.h"
#include "Exception.h"
#include "ModelBuilder.h"

namespace
{
constexpr unsigned SIZE = 64;

// Texel centre in [-1, 1] on both axes.
float coord(unsigned i) { return (static_cast<float>(i) + 0.5f) / static_cast<float>(SIZE) * 2.0f - 1.0f; }

// A smooth fall from 1 at the centre to 0 at radius 1.
float falloff(float r, float sharpness)
{
    const float t = std::clamp(1.0f - r, 0.0f, 1.0f);
    return std::pow(t * t * (3.0f - 2.0f * t), sharpness);
}

// Cheap value noise on a 8 x 8 lattice, fixed by its seed, so the puffs look
// lumpy rather than perfectly round and every run writes the same file.
float noise(float u, float v, unsigned seed)
{
    auto lattice = [seed](int x, int y) {
        unsigned h = static_cast<unsigned>(x) * 374761393u + static_cast<unsigned>(y) * 668265263u +
                     seed * 2246822519u;
        h = (h ^ (h >> 13)) * 1274126177u;
        return static_cast<float>((h ^ (h >> 16)) & 0xffff) / 65535.0f;
    };
    const float x = (u + 1.0f) * 4.0f, y = (v + 1.0f) * 4.0f;
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    const float a = lattice(x0, y0), b = lattice(x0 + 1, y0), c = lattice(x0, y0 + 1),
                d = lattice(x0 + 1, y0 + 1);
    const float top = a + (b - a) * fx, bottom = c + (d - c) * fx;
    return top + (bottom - top) * fy;
}

using Texel = std::function<Color(float u, float v)>;

void write(const std::filesystem::path& folder, const char* name, const Texel& texel)
{
    tools::writeTga(folder / name, SIZE,
                    [&texel](unsigned x, unsigned y) { return texel(coord(x), coord(y)); });
}

float radius(float u, float v) { return std::sqrt(u * u + v * v); }

void writeAll(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    // Grey-white smoke, lumpy at its edge.
    write(folder, "smoke.tga", [](float u, float v) {
        const float n = noise(u, v, 1);
        const float a = falloff(radius(u, v) * (0.85f + 0.3f * n), 1.2f);
        const float shade = 0.75f + 0.25f * n;
        return Color(shade, shade, shade, a);
    });
    // Fire: a hot yellow-white core fading to orange.
    write(folder, "fire.tga", [](float u, float v) {
        const float r = radius(u, v) * (0.9f + 0.2f * noise(u, v, 2));
        const float core = falloff(r * 1.6f, 1.0f);
        return Color(1.0f, 0.55f + 0.45f * core, 0.15f + 0.75f * core, falloff(r, 1.5f));
    });
    // A spark: a small white point with a quick glow around it.
    write(folder, "spark.tga", [](float u, float v) {
        const float r = radius(u, v);
        return Color(1.0f, 1.0f, 1.0f, std::max(falloff(r * 3.0f, 1.0f), 0.35f * falloff(r, 3.0f)));
    });
    // The muzzle flare: a bright disc with four rays.
    write(folder, "flare.tga", [](float u, float v) {
        const float r = radius(u, v);
        const float rays = std::max(falloff(std::fabs(u) * 8.0f, 1.0f), falloff(std::fabs(v) * 8.0f, 1.0f)) *
                           falloff(r, 1.0f);
        const float a = std::max(falloff(r * 1.8f, 1.0f), rays);
        return Color(1.0f, 0.9f, 0.6f, a);
    });
    // Dust and dirt: brown clumps.
    write(folder, "dirt.tga", [](float u, float v) {
        const float n = noise(u, v, 3);
        const float a = falloff(radius(u, v) * (0.7f + 0.6f * n), 1.0f);
        return Color(0.45f + 0.1f * n, 0.36f + 0.08f * n, 0.25f, a);
    });
    // A water droplet: pale blue-white with a brighter rim.
    write(folder, "water.tga", [](float u, float v) {
        const float r = radius(u, v) * (0.9f + 0.2f * noise(u, v, 4));
        const float rim = falloff(std::fabs(r - 0.6f) * 4.0f, 1.0f);
        return Color(0.8f + 0.2f * rim, 0.9f + 0.1f * rim, 1.0f, falloff(r, 1.0f) * (0.6f + 0.4f * rim));
    });
    // A tracer: a streak along the texture's v axis, the axis the velocity
    // alignment turns along the flight.
    write(folder, "tracer.tga", [](float u, float v) {
        const float across = falloff(std::fabs(u) * 4.0f, 1.0f);
        const float along = falloff(std::fabs(v), 0.5f);
        return Color(1.0f, 0.95f, 0.7f, across * along);
    });
}
} // namespace

int main(int argc, char** argv)
{
    return runTool(argc, argv, 1, "<particle texture folder>", [&] { writeAll(argv[1]); });
}
