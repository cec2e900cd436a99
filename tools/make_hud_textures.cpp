// Writes the in-game HUD's textures: panels, bars, lights, hit markers, the
// crosshairs of the primary weapons, the mine warning, the tanks' attitude
// images and the minimap icons. Shapes are white where the HUD tints them by
// the element's colour; the mine warning has its own. Usage:
// make_hud_textures <hud texture folder>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "ToolMain.h"
#include "Color.h"
#include "Exception.h"
#include "ModelBuilder.h"

namespace
{
using Shape = std::function<float(float u, float v)>;

// Coverage of a shape in [0, 1], sampled 4 x 4 per texel so that edges are
// soft at the small sizes the HUD draws them.
float coverage(const Shape& inside, unsigned x, unsigned y, unsigned w, unsigned h)
{
    float sum = 0.0f;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            const float u =
                (static_cast<float>(x) + (static_cast<float>(i) + 0.5f) / 4.0f) / static_cast<float>(w);
            const float v =
                (static_cast<float>(y) + (static_cast<float>(j) + 0.5f) / 4.0f) / static_cast<float>(h);
            sum += inside(u, v);
        }
    return sum / 16.0f;
}

float box(float u, float v, float u0, float v0, float u1, float v1)
{
    return u >= u0 && u <= u1 && v >= v0 && v <= v1 ? 1.0f : 0.0f;
}

float disc(float u, float v, float cu, float cv, float r)
{
    return (u - cu) * (u - cu) + (v - cv) * (v - cv) <= r * r ? 1.0f : 0.0f;
}

float ring(float u, float v, float cu, float cv, float r0, float r1)
{
    const float d = std::sqrt((u - cu) * (u - cu) + (v - cv) * (v - cv));
    return d >= r0 && d <= r1 ? 1.0f : 0.0f;
}

// Distance of (u, v) from the segment a-b, in texture units.
float segmentDistance(float u, float v, float au, float av, float bu, float bv)
{
    const float du = bu - au, dv = bv - av;
    const float t = std::clamp(((u - au) * du + (v - av) * dv) / (du * du + dv * dv), 0.0f, 1.0f);
    const float pu = au + t * du - u, pv = av + t * dv - v;
    return std::sqrt(pu * pu + pv * pv);
}

float stroke(float u, float v, float au, float av, float bu, float bv, float half_width)
{
    return segmentDistance(u, v, au, av, bu, bv) <= half_width ? 1.0f : 0.0f;
}

// A rectangle with rounded corners of radius r (in units of the height,
// with aspect = width / height).
float roundedBox(float u, float v, float aspect, float r)
{
    const float x = u * aspect, y = v;
    const float cx = std::clamp(x, r, aspect - r), cy = std::clamp(y, r, 1.0f - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r ? 1.0f : 0.0f;
}

void writeShape(const std::filesystem::path& path, unsigned w, unsigned h, const Color& c, const Shape& shape,
                bool dds = false)
{
    auto pixel = [&](unsigned x, unsigned y) {
        const float a = coverage(shape, x, y, w, h);
        return Color(c.r_, c.g_, c.b_, c.a_ * a);
    };
    if (dds)
        tools::writeDds(path, w, h, pixel);
    else
        tools::writeTga(path, w, h, pixel);
}

// 5 x 7 bitmaps of the compass letters, top row first.
const std::vector<std::string>& letter(char c)
{
    static const std::vector<std::string> n = {"X...X", "XX..X", "X.X.X", "X..XX", "X...X", "X...X", "X...X"};
    static const std::vector<std::string> s = {".XXXX", "X....", "X....", ".XXX.", "....X", "....X", "XXXX."};
    static const std::vector<std::string> e = {"XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"};
    static const std::vector<std::string> w = {"X...X", "X...X", "X...X", "X.X.X", "X.X.X", "XX.XX", "X...X"};
    switch (c)
    {
    case 'N':
        return n;
    case 'S':
        return s;
    case 'E':
        return e;
    default:
        return w;
    }
}

// A letter in white on a dark disc, readable on any level image.
void writeCompassLetter(const std::filesystem::path& path, char c)
{
    const std::vector<std::string>& rows = letter(c);
    const unsigned size = 32;
    tools::writeDds(path, size, size, [&](unsigned x, unsigned y) {
        const float u = (static_cast<float>(x) + 0.5f) / size, v = (static_cast<float>(y) + 0.5f) / size;
        // The letter's cells: 5 x 7 over the middle 15 x 21 texels.
        const int col = static_cast<int>(std::floor((u * size - 8.5f) / 3.0f));
        const int row = static_cast<int>(std::floor((size - v * size - 5.5f) / 3.0f));
        const bool on = col >= 0 && col < 5 && row >= 0 && row < 7 && rows[row][col] == 'X';
        if (on)
            return Color(1, 1, 1, 1);
        const float back =
            coverage([](float a, float b) { return disc(a, b, 0.5f, 0.5f, 0.48f); }, x, y, size, size);
        return Color(0.05f, 0.05f, 0.1f, 0.7f * back);
    });
}

// Top views for the attitude display: the body with its tracks, pointing
// up, and the turret with its barrel. Light tanks are narrower.
void writeAttitudeImages(const std::filesystem::path& folder, const std::string& tank, float width)
{
    const float half = width * 0.5f;
    writeShape(
        folder / ("tank_" + tank + ".dds"), 64, 64, Color(0.75f, 0.85f, 0.75f, 0.9f),
        [half](float u, float v) {
            const float hull = box(u, v, 0.5f - half + 0.08f, 0.12f, 0.5f + half - 0.08f, 0.88f);
            const float left = box(u, v, 0.5f - half, 0.08f, 0.5f - half + 0.07f, 0.92f);
            const float right = box(u, v, 0.5f + half - 0.07f, 0.08f, 0.5f + half, 0.92f);
            return std::max({hull * 0.7f, left, right});
        },
        true);
    writeShape(
        folder / ("turret_" + tank + ".dds"), 64, 64, Color(1, 1, 1, 1),
        [](float u, float v) {
            return std::max(disc(u, v, 0.5f, 0.45f, 0.16f), box(u, v, 0.47f, 0.45f, 0.53f, 0.97f));
        },
        true);
}

void writeAll(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder / "minimap");
    const Color white(1, 1, 1, 1);

    // Panels behind the bars and texts; back2 is the frame drawn over them.
    writeShape(folder / "back1.tga", 256, 64, Color(0.05f, 0.08f, 0.12f, 0.6f),
               [](float u, float v) { return roundedBox(u, v, 4.0f, 0.2f); });
    writeShape(folder / "back2.tga", 256, 64, Color(0.7f, 0.8f, 0.9f, 0.9f), [](float u, float v) {
        return roundedBox(u, v, 4.0f, 0.2f) *
               (1.0f - roundedBox((u - 0.008f) / 0.984f, (v - 0.04f) / 0.92f, 4.0f, 0.18f));
    });
    writeShape(folder / "timescore_back.tga", 256, 64, Color(0.05f, 0.08f, 0.12f, 0.6f),
               [](float u, float v) { return roundedBox(u, v, 4.0f, 0.3f); });
    // Bars: lighter at the top so that a tinted bar reads as a tube.
    tools::writeTga(folder / "bar.tga", 256, 32, [](unsigned, unsigned y) {
        const float v = (static_cast<float>(y) + 0.5f) / 32.0f;
        const float shade = 0.7f + 0.3f * v;
        return Color(shade, shade, shade, y == 0 || y == 31 ? 0.5f : 1.0f);
    });
    writeShape(folder / "light.tga", 32, 32, white,
               [](float u, float v) { return disc(u, v, 0.5f, 0.5f, 0.45f); });

    // The hit marker points up, away from the screen centre; the HUD turns
    // it for the other three sides.
    writeShape(folder / "hit_marker.tga", 64, 32, white, [](float u, float v) {
        const float x = std::fabs(u - 0.5f) * 2.0f; // 0 in the middle, 1 at the sides
        return v >= 0.1f && v <= 0.9f - 0.8f * x && v >= 0.5f - 0.4f * x ? 1.0f : 0.0f;
    });
    writeShape(folder / "hit_feedback.tga", 64, 64, white, [](float u, float v) {
        float on = 0.0f;
        for (float sx : {-1.0f, 1.0f})
            for (float sy : {-1.0f, 1.0f})
                on = std::max(on, stroke(u, v, 0.5f + sx * 0.15f, 0.5f + sy * 0.15f, 0.5f + sx * 0.42f,
                                         0.5f + sy * 0.42f, 0.04f));
        return on;
    });

    // One crosshair per primary weapon: splash, armour-piercing and heavy shells.
    writeShape(folder / "crosshair_primary_weapon0.tga", 64, 64, white, [](float u, float v) {
        return std::max({ring(u, v, 0.5f, 0.5f, 0.26f, 0.3f), box(u, v, 0.48f, 0.05f, 0.52f, 0.35f),
                         box(u, v, 0.48f, 0.65f, 0.52f, 0.95f), box(u, v, 0.05f, 0.48f, 0.35f, 0.52f),
                         box(u, v, 0.65f, 0.48f, 0.95f, 0.52f)});
    });
    writeShape(folder / "crosshair_primary_weapon1.tga", 64, 64, white, [](float u, float v) {
        const float corners = std::max(
            {stroke(u, v, 0.1f, 0.3f, 0.1f, 0.1f, 0.025f), stroke(u, v, 0.1f, 0.1f, 0.3f, 0.1f, 0.025f),
             stroke(u, v, 0.9f, 0.7f, 0.9f, 0.9f, 0.025f), stroke(u, v, 0.9f, 0.9f, 0.7f, 0.9f, 0.025f),
             stroke(u, v, 0.1f, 0.7f, 0.1f, 0.9f, 0.025f), stroke(u, v, 0.1f, 0.9f, 0.3f, 0.9f, 0.025f),
             stroke(u, v, 0.9f, 0.3f, 0.9f, 0.1f, 0.025f), stroke(u, v, 0.9f, 0.1f, 0.7f, 0.1f, 0.025f)});
        return std::max(corners, disc(u, v, 0.5f, 0.5f, 0.04f));
    });
    writeShape(folder / "crosshair_primary_weapon2.tga", 64, 64, white, [](float u, float v) {
        return std::max({disc(u, v, 0.5f, 0.5f, 0.05f), box(u, v, 0.485f, 0.7f, 0.515f, 0.95f),
                         box(u, v, 0.485f, 0.05f, 0.515f, 0.3f), box(u, v, 0.05f, 0.485f, 0.3f, 0.515f),
                         box(u, v, 0.7f, 0.485f, 0.95f, 0.515f)});
    });

    // The soccer cannon's: a ball in the sights.
    writeShape(folder / "crosshair_primary_weapon3.tga", 64, 64, white, [](float u, float v) {
        return std::max({ring(u, v, 0.5f, 0.5f, 0.17f, 0.21f), box(u, v, 0.485f, 0.75f, 0.515f, 0.95f),
                         box(u, v, 0.485f, 0.05f, 0.515f, 0.25f), box(u, v, 0.05f, 0.485f, 0.25f, 0.515f),
                         box(u, v, 0.75f, 0.485f, 0.95f, 0.515f)});
    });

    // The warning over the mines the player may see: a yellow triangle with
    // a red rim and a black exclamation mark, cut out around.
    tools::writeTga(folder / "mine_warning.tga", 64, 64, [](unsigned x, unsigned y) {
        const auto triangle = [](float inset) {
            return [inset](float u, float v) {
                return v >= 0.08f + inset && std::fabs(u - 0.5f) <= 0.46f * (0.92f - 2.0f * inset - v) / 0.84f
                           ? 1.0f
                           : 0.0f;
            };
        };
        const float outer = coverage(triangle(0.0f), x, y, 64, 64);
        const float inner = coverage(triangle(0.09f), x, y, 64, 64);
        const float mark = coverage(
            [](float u, float v) {
                return std::max(box(u, v, 0.46f, 0.36f, 0.54f, 0.68f), disc(u, v, 0.5f, 0.26f, 0.05f));
            },
            x, y, 64, 64);
        const Color red(0.85f, 0.1f, 0.05f, 1), yellow(1.0f, 0.85f, 0.1f, 1), black(0.05f, 0.05f, 0.05f, 1);
        const auto mix = [](const Color& a, const Color& b, float t) {
            return Color(a.r_ + (b.r_ - a.r_) * t, a.g_ + (b.g_ - a.g_) * t, a.b_ + (b.b_ - a.b_) * t, 1);
        };
        const Color c = mix(mix(red, yellow, inner), black, mark);
        return Color(c.r_, c.g_, c.b_, outer);
    });

    // Minimap icons: tanks as arrows pointing the way they face, the ball,
    // the compass letters; the attitude display's tank images.
    for (const char* tank : {"hornet", "brummbaer", "dribbler"})
    {
        writeShape(
            folder / "minimap" / ("tank_" + std::string(tank) + ".dds"), 32, 32, Color(1, 0.9f, 0.3f, 1),
            [](float u, float v) {
                const float x = std::fabs(u - 0.5f) * 2.0f;
                return v >= 0.1f && v <= 0.95f - 0.85f * x && v >= 0.1f + 0.3f * x ? 1.0f : 0.0f;
            },
            true);
    }
    writeShape(
        folder / "minimap" / "soccerball.dds", 32, 32, white,
        [](float u, float v) { return disc(u, v, 0.5f, 0.5f, 0.35f); }, true);
    writeCompassLetter(folder / "minimap" / "north.dds", 'N');
    writeCompassLetter(folder / "minimap" / "south.dds", 'S');
    writeCompassLetter(folder / "minimap" / "east.dds", 'E');
    writeCompassLetter(folder / "minimap" / "west.dds", 'W');
    writeAttitudeImages(folder, "hornet", 0.5f);
    writeAttitudeImages(folder, "brummbaer", 0.7f);
}
} // namespace

int main(int argc, char** argv)
{
    return runTool(argc, argv, 1, "<hud texture folder>", [&] { writeAll(argv[1]); });
}
