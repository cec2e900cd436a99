// Writes the data of the beaconstrike level "relay_ridge" and its models:
//
//   - the heightfield: a 512 m square with a flat corridor 80 m wide along
//     z = 256 m where the three bases stand (x = 100, 200 and 330 m), rolling
//     hills beside it, a ridge across the corridor between the second and
//     third base with a pass in the middle, and a rim along the edges;
//   - "beacon_attacker" and "beacon_defender": a ball on a short pole (the
//     defenders' with a collar) with a spinning crown and the parts that
//     show its state, of the sizes of their rigid-body descriptions in
//     data/models;
//   - "beacon_dispenser": a pedestal with a ramp toward the spot where new
//     beacons appear;
//   - their textures "beacon_attacker.tga", "beacon_defender.tga" and
//     "beacon_dispenser.tga".
//
//   make_beaconstrike <terrain file> <model folder> <texture folder>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "Exception.h"
#include "ModelBuilder.h"
#include "TerrainWriter.h"
#include "ovm/GroupNode.h"
#include "ovm/MeshNode.h"
#include "ovm/Node.h"

namespace
{
using namespace tools;

constexpr unsigned SAMPLES = 257;
constexpr float SPACING = 2.0f;
constexpr float GROUND = 10.0f;      // m, the corridor's height
constexpr float CORRIDOR_Z = 256.0f; // m
constexpr float RIDGE_X = 265.0f;    // m, between the second and third base

float height(float x, float z, float size)
{
    const float hills = 5.0f * std::sin(x * 2.0f * PI / 151.0f) * std::cos(z * 2.0f * PI / 187.0f) +
                        2.5f * std::sin((x + z) * 2.0f * PI / 89.0f);
    const float off_corridor = std::fabs(z - CORRIDOR_Z);
    const float beside = smoothstep(40.0f, 90.0f, off_corridor);
    // The ridge: 14 m high across the corridor, open in a pass 24 m wide.
    const float ridge = 14.0f * (1.0f - smoothstep(0.0f, 10.0f, std::fabs(x - RIDGE_X))) *
                        smoothstep(12.0f, 25.0f, off_corridor);
    const float to_edge = std::min(std::min(x, z), std::min(size - x, size - z));
    const float rim = 1.0f - smoothstep(0.0f, 40.0f, to_edge);
    return GROUND + hills * beside + ridge + 25.0f * rim * rim;
}

// The body sphere "s_body" of the descriptions has radius 1 m; the shell
// that meets the world 0.6 m. The client's beacon visual spins the group
// "rotate" (the crown on top of the pole) and switches the groups
// "deployed" (a wide halo), "hovering" (a narrow halo), "not_deployed" (a
// folded cap) and "heal" (a band around the pole) by the beacon's state.
std::unique_ptr<ovm::Node> makeBeaconModel(bool defender)
{
    auto root = makeRoot();
    const std::string name = defender ? "beacon_defender" : "beacon_attacker";
    const std::string texture = name + ".tga";
    auto* group = addNode<ovm::GroupNode>(*root, name);
    auto* mesh = addNode<ovm::MeshNode>(*group, "beacon_mesh");
    mesh->getMeshes().push_back(makeSphere(texture, 0.6f, 16, 8));
    mesh->getMeshes().push_back(makeBox(texture, Vector(0.15f, 1.6f, 0.15f), Vector(0, 1.4f, 0)));
    if (defender)
        mesh->getMeshes().push_back(makeBox(texture, Vector(0.9f, 0.15f, 0.9f), Vector(0, 0.7f, 0)));
    auto* rotate = addNode<ovm::GroupNode>(*group, "rotate");
    auto* crown = addNode<ovm::MeshNode>(*rotate, "beacon_crown");
    crown->getMeshes().push_back(makeSphere(texture, 0.25f, 12, 6, Vector(0, 2.3f, 0)));
    crown->getMeshes().push_back(makeBox(texture, Vector(0.9f, 0.08f, 0.08f), Vector(0, 2.3f, 0)));
    addLodMesh(*rotate, "halo_deployed", "lod1,lod2,lod3;deployed",
               makeBox(texture, Vector(1.4f, 0.05f, 1.4f), Vector(0, 2.0f, 0)));
    addLodMesh(*rotate, "halo_hovering", "lod1,lod2,lod3;hovering",
               makeBox(texture, Vector(0.8f, 0.05f, 0.8f), Vector(0, 2.0f, 0)));
    addLodMesh(*group, "cap_not_deployed", "lod1,lod2,lod3;not_deployed",
               makeBox(texture, Vector(0.4f, 0.3f, 0.4f), Vector(0, 2.0f, 0)));
    addLodMesh(*group, "heal_band", "lod1,lod2,lod3;heal",
               makeBox(texture, Vector(0.35f, 0.2f, 0.35f), Vector(0, 1.2f, 0)));
    return root;
}

std::unique_ptr<ovm::Node> makeDispenserModel()
{
    auto root = makeRoot();
    auto* group = addNode<ovm::GroupNode>(*root, "beacon_dispenser");
    auto* mesh = addNode<ovm::MeshNode>(*group, "dispenser_mesh");
    mesh->getMeshes().push_back(makeBox("beacon_dispenser.tga", Vector(2, 2, 2), Vector(0, 0, 0)));
    mesh->getMeshes().push_back(
        makeBox("beacon_dispenser.tga", Vector(1, 0.3f, 2.5f), Vector(0, -0.6f, 2.2f)));
    return root;
}

// Pale panels with a hint of the team's colour and slightly darker seams: the
// models were drawn plain white until they had textures, and the reference
// pictures of the beaconstrike match show them so.
void writeBeaconTexture(const std::filesystem::path& path, const Color& tint)
{
    writeTga(path, 64, [&](unsigned x, unsigned y) {
        const float seam = (x % 16 == 0 || y % 16 == 0) ? 0.95f : 1.0f;
        return Color(tint.r_ * seam, tint.g_ * seam, tint.b_ * seam);
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: " << argv[0] << " <terrain file> <model folder> <texture folder>\n";
        return 2;
    }
    try
    {
        writeTerrain(argv[1], SAMPLES, SPACING, height);
        const std::filesystem::path models(argv[2]);
        std::filesystem::create_directories(models);
        const std::filesystem::path textures(argv[3]);
        std::filesystem::create_directories(textures);
        writeBeaconTexture(textures / "beacon_attacker.tga", Color(1.0f, 0.96f, 0.94f));
        writeBeaconTexture(textures / "beacon_defender.tga", Color(0.94f, 0.96f, 1.0f));
        writeBeaconTexture(textures / "beacon_dispenser.tga", Color(0.97f, 0.97f, 0.97f));
        saveModel(*makeBeaconModel(false), models, "beacon_attacker");
        saveModel(*makeBeaconModel(true), models, "beacon_defender");
        saveModel(*makeDispenserModel(), models, "beacon_dispenser");
        return 0;
    }
    catch (const Exception& e)
    {
        std::cerr << argv[0] << ": " << e.getMessage() << "\n";
        return 1;
    }
}
