// Writes the equipment screen's preview pictures: one per pair of choices,
// the weapon pairs (primary_weaponXsecondary_weaponY.png) and the skill pairs
// (first_skillXsecond_skillY.png), each a 256 x 128 picture with the first
// choice's emblem on the left and the second's on the right.
// Usage: make_equipment_previews <gui texture folder>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "Exception.h"
#include "PngWriter.h"

namespace
{
// Renders the pairings of four choice lists, three choices each, into 18 opaque RGBA pictures. An
// emblem is a colour plus a yes/no test of a point in a unit square, kept in a table that
// emblems() holds. The loops in main hand two entries at a time to writePair, which asks coverage
// how much of a pixel the emblem fills and blends its colour over the panel by that share. The
// table's order matters: a slot must match the name at the same index in main's list, and an
// entry's position becomes the number in the file name.
constexpr unsigned WIDTH = 256;
constexpr unsigned HEIGHT = 128;

// Channels run from 0 to 1; writePair turns them into bytes only after blending.
struct Rgb
{
    float r, g, b;
};

// Coverage of an emblem at (u, v) in [0, 1]² of its half, v downwards.
using Emblem = std::function<bool(float u, float v)>;

bool inBox(float u, float v, float u0, float v0, float u1, float v1)
{
    return u >= u0 && u <= u1 && v >= v0 && v <= v1;
}

bool inDisc(float u, float v, float cu, float cv, float r)
{
    return (u - cu) * (u - cu) + (v - cv) * (v - cv) <= r * r;
}

// Barrel and shell of the three cannons: a thin, a pointed and a thick one.
Emblem cannon(float calibre, bool pointed)
{
    // The calibre is the barrel's full height but half the shell's: 0.16 gives a barrel from v =
    // 0.42 to 0.58 and a shell from 0.34 to 0.66. A pointed shell keeps its height up to u = 0.72
    // and then narrows; at its end, u = 0.9, tip is 0.9 and a tenth of the height is left.
    return [calibre, pointed](float u, float v) {
        const bool barrel = inBox(u, v, 0.1f, 0.5f - calibre * 0.5f, 0.62f, 0.5f + calibre * 0.5f);
        const float tip = pointed ? std::max(0.0f, (u - 0.72f) / 0.2f) : 0.0f;
        const bool shell =
            inBox(u, v, 0.66f, 0.5f - calibre * (1.0f - tip), 0.9f, 0.5f + calibre * (1.0f - tip));
        return barrel || shell;
    };
}

const std::vector<std::pair<Rgb, Emblem>>& emblems(unsigned slot)
{
    // Built on the first call and kept until the program ends, so references into it stay valid
    // while writePair uses them. Each slot needs three entries, because main indexes them
    // unchecked.
    static const std::vector<std::vector<std::pair<Rgb, Emblem>>> all = {
        {{{0.95f, 0.6f, 0.2f}, cannon(0.16f, false)},
         {{0.7f, 0.75f, 0.85f}, cannon(0.12f, true)},
         {{0.85f, 0.3f, 0.25f}, cannon(0.26f, false)}},
        {{{0.9f, 0.85f, 0.4f},
          [](float u, float v) {
              for (int i = 0; i < 3; ++i)
                  if (inDisc(u, v, 0.25f + 0.25f * float(i), 0.5f, 0.08f))
                      return true;
              return false;
          }},
         {{1.0f, 0.45f, 0.1f},
          [](float u, float v) {
              // A wedge opening to the right: its half-height grows from 0.08 at u = 0.1 to 0.32
              // at u = 0.9.
              const float spread = 0.05f + 0.3f * u;
              return u > 0.1f && u < 0.9f && std::fabs(v - 0.5f) < spread;
          }},
         {{0.3f, 0.9f, 1.0f}, [](float u, float v) { return inBox(u, v, 0.08f, 0.46f, 0.92f, 0.54f); }}},
        {{{0.6f, 0.65f, 0.55f},
          [](float u, float v) { return inDisc(u, v, 0.5f, 0.55f, 0.3f) && v > 0.45f; }},
         {{0.75f, 0.75f, 0.8f},
          [](float u, float v) {
              return inBox(u, v, 0.2f, 0.2f, 0.35f, 0.8f) || inBox(u, v, 0.35f, 0.45f, 0.8f, 0.55f);
          }},
         {{0.9f, 0.9f, 0.9f},
          [](float u, float v) {
              // The point starts with a half-height of 0.06, a little under the shaft's 0.08, and
              // closes at u = 0.95.
              return inBox(u, v, 0.2f, 0.42f, 0.75f, 0.58f) ||
                     (u >= 0.75f && std::fabs(v - 0.5f) < 0.3f * (0.95f - u));
          }}},
        {{{0.4f, 0.9f, 0.4f},
          [](float u, float v) {
              return inBox(u, v, 0.42f, 0.15f, 0.58f, 0.85f) || inBox(u, v, 0.15f, 0.42f, 0.85f, 0.58f);
          }},
         {{0.4f, 0.6f, 1.0f},
          [](float u, float v) {
              const float d = std::sqrt((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f));
              return d > 0.28f && d < 0.38f;
          }},
         {{1.0f, 0.8f, 0.2f},
          [](float u, float v) {
              // Two triangles pointing right, with tips at u = 0.5 and 0.8; the second begins at
              // 0.45, so they overlap slightly.
              for (float start : {0.15f, 0.45f})
                  if (u > start && u < start + 0.35f && std::fabs(v - 0.5f) < 0.35f - (u - start))
                      return true;
              return false;
          }}},
    };
    return all.at(slot);
}

// Coverage sampled 4 x 4 per pixel, so that edges are soft.
float coverage(const Emblem& emblem, unsigned x, unsigned y)
{
    int inside = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            // x counts within one half, 0 to 127, hence the division by WIDTH / 2. An edge that
            // leaves 8 of the 16 samples inside gives 0.5.
            const float u = (float(x) + (float(i) + 0.5f) / 4.0f) / float(WIDTH / 2);
            const float v = (float(y) + (float(j) + 0.5f) / 4.0f) / float(HEIGHT);
            inside += emblem(u, v) ? 1 : 0;
        }
    return float(inside) / 16.0f;
}

void writePair(const std::filesystem::path& file, const std::pair<Rgb, Emblem>& left,
               const std::pair<Rgb, Emblem>& right)
{
    std::vector<std::uint8_t> pixels(WIDTH * HEIGHT * 4);
    for (unsigned y = 0; y < HEIGHT; ++y)
        for (unsigned x = 0; x < WIDTH; ++x)
        {
            const auto& [colour, emblem] = x < WIDTH / 2 ? left : right;
            // The modulus restarts x in the right half: column 130 samples the right emblem at x =
            // 2.
            const float a = coverage(emblem, x % (WIDTH / 2), y);
            // A dark panel, the emblem over it.
            const Rgb back{0.08f, 0.1f, 0.12f};
            std::uint8_t* p = &pixels[(y * WIDTH + x) * 4];
            // The cast truncates: without coverage, red is 255 * 0.08 = 20.4 and is stored as 20.
            p[0] = std::uint8_t(255.0f * (back.r + (colour.r - back.r) * a));
            p[1] = std::uint8_t(255.0f * (back.g + (colour.g - back.g) * a));
            p[2] = std::uint8_t(255.0f * (back.b + (colour.b - back.b) * a));
            p[3] = 255;
        }
    writePng(file.string(), WIDTH, HEIGHT, 4, pixels);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "Usage: make_equipment_previews <gui texture folder>\n";
        return 1;
    }
    try
    {
        const std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        const char* const slots[4] = {"primary_weapon", "secondary_weapon", "first_skill", "second_skill"};
        // Pair 0 joins slots 0 and 1, pair 1 joins slots 2 and 3; pair = 1, a = 2, b = 0 writes
        // first_skill2second_skill0.png.
        for (unsigned pair = 0; pair < 2; ++pair)
            for (unsigned a = 0; a < 3; ++a)
                for (unsigned b = 0; b < 3; ++b)
                    writePair(folder / (slots[2 * pair] + std::to_string(a) + slots[2 * pair + 1] +
                                        std::to_string(b) + ".png"),
                              emblems(2 * pair)[a], emblems(2 * pair + 1)[b]);
    }
    catch (Exception& e)
    {
        std::cerr << e.getMessage() << "\n";
        return 1;
    }
    return 0;
}
