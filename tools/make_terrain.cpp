// Writes the heightfield "terrain.hm" of a level from a procedural height
// function: rolling hills around a flat middle where the level's objects
// stand, rising to a rim along the edges so that nothing rolls off the map.
// The shape "crater" makes a bowl instead: a flat floor in the middle walled
// in by a ring-shaped crest, with slopes falling away outside it, and a
// hollow on the plain outside for a pond.
//
//   make_terrain <output file> [samples per side] [spacing in metres] [hills|crater]

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <vector>

#include "Exception.h"
#include "TerrainWriter.h"
#include "ovm/Heightfield.h"

namespace
{
using tools::smoothstep;
constexpr float PI = 3.14159265f;

// Height in metres at world (x, z) on a square of side `size` metres.
float height(float x, float z, float size)
{
    const float hills = 6.0f * std::sin(x * 2.0f * PI / 173.0f) * std::cos(z * 2.0f * PI / 211.0f) +
                        3.0f * std::sin((x + z) * 2.0f * PI / 97.0f) +
                        1.5f * std::cos((x - 2.0f * z) * 2.0f * PI / 61.0f);
    // A flat disc in the middle for spawning and the level's objects.
    const float fromCentre = std::hypot(x - 0.5f * size, z - 0.5f * size);
    const float flatness = smoothstep(60.0f, 120.0f, fromCentre);
    // A rim that rises towards the edges.
    const float toEdge = std::min(std::min(x, z), std::min(size - x, size - z));
    const float rim = 1.0f - smoothstep(0.0f, 40.0f, toEdge);
    return 10.0f + hills * flatness + 25.0f * rim * rim;
}

// The crater's pond: a round hollow on the plain outside the crater, toward
// the corner (0, 0). Its floor lies 3.5 m below the plain (about 15 m high),
// its banks reach the plain 24 m from the middle. The level's water body
// (64 x 64 m, surface at 16.6 m) fills it: the surface stays at least 1 m
// below the plain everywhere else under the water's square, so the square's
// edges are hidden in the ground and nothing driving on the plain touches it.
constexpr float POND_X = 64.0f;
constexpr float POND_Z = 64.0f;
constexpr float POND_FLOOR_RADIUS = 4.0f;
constexpr float POND_BANK_RADIUS = 24.0f;
constexpr float POND_DEPTH = 3.5f;

// The crater: a floor of height 5 m out to 45 m from the middle, walls up to
// a crest of 30 m at 105 m, slopes down to 18 m further out, the pond's
// hollow; the same rim along the edges.
float craterHeight(float x, float z, float size)
{
    const float fromCentre = std::hypot(x - 0.5f * size, z - 0.5f * size);
    const float ripples = 0.6f * std::sin(x * 2.0f * PI / 37.0f) * std::cos(z * 2.0f * PI / 43.0f);
    const float wall = smoothstep(45.0f, 105.0f, fromCentre);
    const float outside = smoothstep(105.0f, 160.0f, fromCentre);
    const float toEdge = std::min(std::min(x, z), std::min(size - x, size - z));
    const float rim = 1.0f - smoothstep(0.0f, 40.0f, toEdge);
    const float hollow =
        1.0f - smoothstep(POND_FLOOR_RADIUS, POND_BANK_RADIUS, std::hypot(x - POND_X, z - POND_Z));
    return 5.0f + ripples * wall + 25.0f * wall - 12.0f * outside + 25.0f * rim * rim - POND_DEPTH * hollow;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 5)
    {
        std::cerr << "usage: " << argv[0] << " <output file> [samples per side] [spacing] [hills|crater]\n";
        return 2;
    }
    try
    {
        const std::string output = argv[1];
        const unsigned res =
            argc > 2 ? tools::parseUnsigned(argv[2], "number of samples", ovm::Heightfield::MAX_RESOLUTION)
                     : 257;
        const float spacing = argc > 3 ? tools::parsePositiveFloat(argv[3], "spacing") : 2.0f;
        const std::string shape = argc > 4 ? argv[4] : "hills";
        if (shape != "hills" && shape != "crater")
            throw Exception("Invalid shape: ") << shape;
        const auto heightAt = shape == "crater" ? craterHeight : height;

        tools::writeTerrain(output, res, spacing, heightAt);
        return 0;
    }
    catch (const Exception& e)
    {
        std::cerr << "make_terrain: " << e << "\n";
    }
    catch (const std::exception& e)
    {
        std::cerr << "make_terrain: " << e.what() << "\n";
    }
    return 1;
}
