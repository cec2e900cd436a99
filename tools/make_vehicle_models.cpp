// Writes the drawn models of the game's vehicles and flying objects, with
// their textures: the tanks "hornet" and "brummbaer" (built by
// common/TankShape, which names the nodes the tank visual reads), the shells
// "projectile" and "heavy_projectile", "missile", "mine" and "soccerball".
// Each model's size and part positions match its rigid-body description in
// data/models/, so that what is drawn is what collides.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>

#include "ToolMain.h"
#include "Exception.h"
#include "ModelBuilder.h"
#include "TankShape.h"

using namespace tools;

namespace
{

constexpr unsigned TEXTURE_SIZE = TANK_TEXTURE_SIZE;

void writeTextures(const std::filesystem::path& folder)
{
    writeCamo(folder / "hornet_camo.tga", Color(0.55f, 0.6f, 0.3f, 1), Color(0.35f, 0.4f, 0.2f, 1));
    writeCamo(folder / "brummbaer_camo.tga", Color(0.6f, 0.5f, 0.35f, 1), Color(0.4f, 0.32f, 0.22f, 1));
    // Tyres: dark rubber with light tread bars across the running surface,
    // so that a rolling wheel is seen to roll; the caps' hub in the lower part.
    writeTga(folder / "vehicle_tyre.tga", TEXTURE_SIZE, [](unsigned x, unsigned y) {
        if (y < TEXTURE_SIZE / 4)
            return (x / 4) % 2 ? Color(0.12f, 0.12f, 0.12f, 1) : Color(0.35f, 0.35f, 0.33f, 1);
        return Color(0.45f, 0.45f, 0.42f, 1);
    });
    writeTga(folder / "vehicle_metal.tga", TEXTURE_SIZE, [](unsigned x, unsigned y) {
        const float v = 0.55f + 0.05f * float((x * 7 + y * 13) % 5) / 4.0f;
        return Color(v, v, v * 1.05f, 1);
    });
    // Glows: flames of the boost and the machine gun's muzzle.
    writeTga(folder / "vehicle_glow.tga", TEXTURE_SIZE, [](unsigned x, unsigned y) {
        const float t = float(y) / float(TEXTURE_SIZE);
        (void)x;
        return Color(1.0f, 0.85f - 0.5f * t, 0.3f - 0.3f * t, 1);
    });
    // The flamethrower's fuel and the missiles' heads: signal red with a
    // pale band.
    writeTga(folder / "vehicle_fuel.tga", TEXTURE_SIZE, [](unsigned x, unsigned y) {
        (void)x;
        const bool band = y > TEXTURE_SIZE * 2 / 5 && y < TEXTURE_SIZE * 3 / 5;
        return band ? Color(0.9f, 0.85f, 0.7f, 1) : Color(0.75f, 0.12f, 0.08f, 1);
    });
    // The laser's lens and glow: green, white hot in the middle.
    writeTga(folder / "vehicle_laser.tga", TEXTURE_SIZE, [](unsigned x, unsigned y) {
        const float dx = float(x) / float(TEXTURE_SIZE) - 0.5f;
        const float dy = float(y) / float(TEXTURE_SIZE) - 0.5f;
        const float core = std::max(0.0f, 1.0f - 4.0f * std::sqrt(dx * dx + dy * dy));
        return Color(0.3f + 0.7f * core, 1.0f, 0.35f + 0.65f * core, 1);
    });
    // The shield: a pale blue, mostly clear skin with a brighter grid.
    writeTga(folder / "vehicle_shield.tga", TEXTURE_SIZE, [](unsigned x, unsigned y) {
        const bool line = x % 8 == 0 || y % 8 == 0;
        return Color(0.5f, 0.75f, 1.0f, line ? 0.6f : 0.2f);
    });
    // The healing mark: a green cross on white.
    writeTga(folder / "vehicle_heal.tga", TEXTURE_SIZE, [](unsigned x, unsigned y) {
        const unsigned lo = TEXTURE_SIZE * 3 / 8, hi = TEXTURE_SIZE * 5 / 8;
        const bool cross = (x >= lo && x < hi) || (y >= lo && y < hi);
        return cross ? Color(0.1f, 0.8f, 0.2f, 1) : Color(1, 1, 1, 1);
    });
    // The mine: dark olive with a yellow warning band.
    writeTga(folder / "mine_casing.tga", TEXTURE_SIZE, [](unsigned x, unsigned y) {
        const bool band = ((x + y) / 8) % 2 == 0 && y > TEXTURE_SIZE / 3 && y < TEXTURE_SIZE * 2 / 3;
        return band ? Color(0.95f, 0.8f, 0.1f, 1) : Color(0.25f, 0.28f, 0.18f, 1);
    });
    // The ball: white with black patches.
    writeTga(folder / "soccerball.tga", TEXTURE_SIZE, [](unsigned x, unsigned y) {
        const bool patch = ((x / 16) + (y / 16)) % 3 == 0;
        return patch ? Color(0.1f, 0.1f, 0.1f, 1) : Color(0.95f, 0.95f, 0.95f, 1);
    });
}

// A shell: its axis along z, the nose toward -z (the visual turns -z along
// the flight direction).
std::unique_ptr<ovm::Node> makeShell(float radius, float length)
{
    auto root = makeRoot(ovm::OVM_CAST_SHADOW);
    addLodMesh(*root, "shell", "lod1,lod2,lod3",
               makeBox("vehicle_metal.tga", Vector(radius * 2, radius * 2, length)));
    addLodMesh(*root, "shell_tip", "lod1,lod2",
               makeSphere("vehicle_glow.tga", radius * 1.1f, 8, 4, Vector(0, 0, -length * 0.5f)));
    return root;
}

std::unique_ptr<ovm::Node> makeMissile()
{
    auto root = makeRoot(ovm::OVM_CAST_SHADOW);
    addLodMesh(*root, "missile_body", "lod1,lod2,lod3",
               makeBox("vehicle_metal.tga", Vector(0.18f, 0.18f, 1.1f)));
    addLodMesh(*root, "missile_fins", "lod1,lod2",
               makeBox("vehicle_metal.tga", Vector(0.5f, 0.04f, 0.2f), Vector(0, 0, 0.45f)));
    addLodMesh(*root, "missile_fins_v", "lod1,lod2",
               makeBox("vehicle_metal.tga", Vector(0.04f, 0.5f, 0.2f), Vector(0, 0, 0.45f)));
    addLodMesh(*root, "missile_flame", "lod1,lod2,lod3",
               unlit(makeBox("vehicle_glow.tga", Vector(0.12f, 0.12f, 0.3f), Vector(0, 0, 0.7f))));
    return root;
}

// The mine's box of 1 x 0.5 x 1 m: a flat casing with a pressure plate.
std::unique_ptr<ovm::Node> makeMine()
{
    auto root = makeRoot();
    addLodMesh(*root, "mine_casing", "lod1,lod2,lod3",
               makeBox("mine_casing.tga", Vector(1.0f, 0.35f, 1.0f), Vector(0, -0.075f, 0)));
    addLodMesh(*root, "mine_plate", "lod1,lod2",
               makeBox("vehicle_metal.tga", Vector(0.6f, 0.15f, 0.6f), Vector(0, 0.175f, 0)));
    return root;
}

std::unique_ptr<ovm::Node> makeBall()
{
    auto root = makeRoot();
    // The radius of "soccerball.xml".
    addLodMesh(*root, "ball_lod1", "lod1", makeSphere("soccerball.tga", 1.0f, 24, 12));
    addLodMesh(*root, "ball_lod2", "lod2,lod3", makeSphere("soccerball.tga", 1.0f, 12, 6));
    return root;
}

} // namespace

int main(int argc, char** argv)
{
    return runModelTool(argc, argv,
                        [](const std::filesystem::path& models, const std::filesystem::path& textures) {
                            writeTextures(textures);
                            saveModel(*makeTank(hornetShape()).root, models, "hornet");
                            saveModel(*makeTank(brummbaerShape()).root, models, "brummbaer");
                            saveModel(*makeShell(0.1f, 0.45f), models, "projectile");
                            saveModel(*makeShell(0.14f, 0.6f), models, "heavy_projectile");
                            saveModel(*makeMissile(), models, "missile");
                            saveModel(*makeMine(), models, "mine");
                            saveModel(*makeBall(), models, "soccerball");
                        });
}
