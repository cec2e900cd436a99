// Writes what the beaconstrike client draws beside the beacon models:
//
//   - the territory wall textures "border/border_attacker.tga" and
//     "border/border_defender.tga" (below the texture folder): the team's
//     colour in diagonal stripes, opaque at the ground (v = 0) and fading
//     toward the top edge (v = 1); u repeats along the wall;
//   - the minimap icons "beacon_<team>.dds" (deployed: a filled diamond) and
//     "beacon_<team>_inactive.dds" (carried or lying: its outline) below the
//     HUD's minimap folder;
//   - the model "energy_ray": a thin bar from z = -0.5 to z = 0.5 whose
//     texture coordinates run along z, which the client stretches between
//     two connected beacons, with its texture "models/energy_ray.tga" (below
//     the texture folder): faint bands along a white core, as white as the
//     ray was drawn before it had a texture.
//
//   make_beacon_visuals <texture folder> <minimap icon folder> <model folder>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>

#include "Color.h"
#include "Exception.h"
#include "ModelBuilder.h"
#include "ovm/GroupNode.h"
#include "ovm/MeshNode.h"

namespace
{
using namespace tools;

struct TeamLook
{
    const char* name;
    Color colour; // the team's colour of data/config/teams.xml
};
const TeamLook TEAMS[] = {{"attacker", Color(1.0f, 0.6f, 0.1f, 1.0f)},
                          {"defender", Color(0.3f, 0.8f, 0.3f, 1.0f)}};

constexpr unsigned WALL_SIZE = 64;
constexpr unsigned ICON_SIZE = 32;

void writeWall(const std::filesystem::path& path, const Color& c)
{
    writeTga(path, WALL_SIZE, [&](unsigned x, unsigned y) {
        const float v = (float(y) + 0.5f) / float(WALL_SIZE);
        const bool stripe = ((x + y) / 8) % 2 == 0;
        const float brightness = stripe ? 1.0f : 0.7f;
        // Opaque low on the wall, a glow that thins out toward its top.
        const float alpha = 0.85f * (1.0f - v) * (1.0f - v) + 0.1f;
        return Color(std::min(1.0f, c.r_ * brightness + 0.1f), std::min(1.0f, c.g_ * brightness + 0.1f),
                     std::min(1.0f, c.b_ * brightness + 0.1f), alpha);
    });
}

void writeIcon(const std::filesystem::path& path, const Color& c, bool filled)
{
    writeDds(path, ICON_SIZE, ICON_SIZE, [&](unsigned x, unsigned y) {
        const float u = (float(x) + 0.5f) / float(ICON_SIZE) - 0.5f;
        const float v = (float(y) + 0.5f) / float(ICON_SIZE) - 0.5f;
        const float d = std::fabs(u) + std::fabs(v); // the diamond's "radius"
        const bool inside = filled ? d <= 0.42f : (d <= 0.42f && d >= 0.3f);
        if (inside)
            return Color(c.r_, c.g_, c.b_, 1.0f);
        // A dark rim keeps the icon readable on any level image.
        if (d <= 0.48f && (filled || d >= 0.24f))
            return Color(0.0f, 0.0f, 0.0f, 0.8f);
        return Color(0.0f, 0.0f, 0.0f, 0.0f);
    });
}

void writeEnergyRay(const std::filesystem::path& folder, const std::filesystem::path& textures)
{
    writeTga(textures / "energy_ray.tga", 32, [](unsigned x, unsigned y) {
        const float edge = std::fabs(float(x) - 15.5f) / 16.0f;
        const float band = (y / 4) % 2 ? 0.0f : 0.03f;
        return Color(1.0f - 0.05f * edge - band, 1.0f - 0.03f * edge - band, 1.0f);
    });
    auto root = makeRoot(0);
    auto* group = addNode<ovm::GroupNode>(*root, "energy_ray");
    auto* mesh = addNode<ovm::MeshNode>(*group, "energy_ray_mesh");
    mesh->getMeshes().push_back(
        makeBox("energy_ray.tga", Vector(0.12f, 0.12f, 1.0f), Vector(0.0f, 0.0f, 0.0f)));
    saveModel(*root, folder, "energy_ray");
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: " << argv[0] << " <texture folder> <minimap icon folder> <model folder>\n";
        return 2;
    }
    try
    {
        const std::filesystem::path textures(argv[1]);
        const std::filesystem::path icons(argv[2]);
        const std::filesystem::path models(argv[3]);
        std::filesystem::create_directories(textures / "border");
        std::filesystem::create_directories(textures / "models");
        std::filesystem::create_directories(icons);
        std::filesystem::create_directories(models);
        for (const TeamLook& team : TEAMS)
        {
            const std::string name = team.name;
            writeWall(textures / "border" / ("border_" + name + ".tga"), team.colour);
            writeIcon(icons / ("beacon_" + name + ".dds"), team.colour, true);
            writeIcon(icons / ("beacon_" + name + "_inactive.dds"), team.colour, false);
        }
        writeEnergyRay(models, textures / "models");
        return 0;
    }
    catch (const Exception& e)
    {
        std::cerr << argv[0] << ": " << e.getMessage() << "\n";
        return 1;
    }
}
