// Writes the drawn models of the tanks made from the light and heavy tank,
// with their textures: the soccer tank "dribbler" and the wrecks "hornet-d",
// "brummbaer-d" and "dribbler-d" that replace a destroyed tank.
//
// The soccer tank is the light tank (see common/TankShape.h for the nodes
// the tank visual reads) without the parts of the other modes' equipment,
// with the claw of "dribbler.xml" across its nose and the tractor beam on its barrel: the
// effect node "tractor_tracer" and the emitter's glow, both in the beam's
// group "tractor_effects" (the weapon's "tracer_effect" and "effect_group").
//
// A wreck is drawn in its description's hull box: the burnt hull, the turret
// knocked askew on it, a bent stub of the barrel and the wheels' charred
// rims. It has no turret, barrel, wheel or effect nodes: nothing of it works
// any more, and it is drawn as a plain body.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "ModelBuilder.h"
#include "TankShape.h"
#include "ToolMain.h"
#include "ovm/EffectNode.h"
#include "ovm/GroupNode.h"

using namespace tools;

namespace
{

// A repeatable pseudo-random value in [0, 1) per texel.
float texelNoise(unsigned x, unsigned y, unsigned seed)
{
    std::uint32_t h = x * 73856093u ^ y * 19349663u ^ seed * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return float(h % 1000u) / 1000.0f;
}

// The soccer tank's paint: light grey with a dark stripe down the middle of
// each face and panel lines.
void writeLivery(const std::filesystem::path& path)
{
    writeTga(path, TANK_TEXTURE_SIZE, [](unsigned x, unsigned y) {
        const unsigned stripe = TANK_TEXTURE_SIZE / 2;
        Color c =
            x + 6 >= stripe && x < stripe + 6 ? Color(0.15f, 0.17f, 0.2f, 1) : Color(0.82f, 0.84f, 0.86f, 1);
        if (x % 32 == 0 || y % 32 == 0)
            c = Color(c.r_ * 0.6f, c.g_ * 0.6f, c.b_ * 0.6f, 1.0f);
        return c;
    });
}

// A burnt tank's skin: its paint's two colours darkened to soot, with rust
// showing through and black scorch spots.
void writeCharred(const std::filesystem::path& path, const Color& a, const Color& b, unsigned seed)
{
    writeTga(path, TANK_TEXTURE_SIZE, [&](unsigned x, unsigned y) {
        const float fx = float(x) / float(TANK_TEXTURE_SIZE) * 2.0f * PI;
        const float fy = float(y) / float(TANK_TEXTURE_SIZE) * 2.0f * PI;
        const float blotch = std::sin(fx * 2.0f + std::sin(fy * 3.0f)) * std::cos(fy * 2.0f - fx);
        const Color paint = blotch > 0.1f ? a : b;
        const float soot = 0.18f + 0.1f * texelNoise(x, y, seed);
        Color c(paint.r_ * soot + 0.03f, paint.g_ * soot + 0.03f, paint.b_ * soot + 0.03f, 1.0f);
        const float spot = texelNoise(x / 4, y / 4, seed + 1);
        if (spot > 0.9f)
            c = Color(0.2f + 0.1f * spot, 0.1f, 0.05f, 1.0f);
        else if (spot < 0.25f)
            c = Color(0.03f, 0.03f, 0.03f, 1.0f);
        return c;
    });
}

void writeTextures(const std::filesystem::path& folder)
{
    writeLivery(folder / "dribbler_livery.tga");
    writeCharred(folder / "hornet_wreck.tga", Color(0.55f, 0.6f, 0.3f, 1), Color(0.35f, 0.4f, 0.2f, 1), 1);
    writeCharred(folder / "brummbaer_wreck.tga", Color(0.6f, 0.5f, 0.35f, 1), Color(0.4f, 0.32f, 0.22f, 1),
                 2);
    writeCharred(folder / "dribbler_wreck.tga", Color(0.82f, 0.84f, 0.86f, 1), Color(0.15f, 0.17f, 0.2f, 1),
                 3);
    // The tractor beam's emitter: a pale cyan glow, brightest in the middle.
    writeTga(folder / "tractor_glow.tga", TANK_TEXTURE_SIZE, [](unsigned x, unsigned y) {
        const float dx = float(x) / float(TANK_TEXTURE_SIZE) - 0.5f;
        const float dy = float(y) / float(TANK_TEXTURE_SIZE) - 0.5f;
        const float glow = std::fmax(0.0f, 1.0f - 2.0f * std::sqrt(dx * dx + dy * dy));
        return Color(0.4f + 0.6f * glow, 0.8f + 0.2f * glow, 1.0f, 1.0f);
    });
}

// The claw of "dribbler.xml": a box 2.6 m wide, 0.8 m high and 0.4 m deep
// centred 0.1 m below the body's centre and 2.1 m ahead of it, drawn as a
// scoop of that size: a back plate, a lip along the ground and two prongs.
constexpr float CLAW_WIDTH = 2.6f;
constexpr float CLAW_HEIGHT = 0.8f;
constexpr float CLAW_DEPTH = 0.4f;
const Vector CLAW_CENTRE(0.0f, -0.1f, -2.1f);

void addClaw(ovm::Node& root)
{
    auto* claw = addNode<ovm::GroupNode>(root, "claw", at(CLAW_CENTRE));
    const float back_depth = 0.1f;
    const float lip_height = 0.12f;
    const float prong_width = 0.15f;
    addLodMesh(*claw, "claw_plate", "lod1,lod2,lod3;external",
               makeBox("vehicle_metal.tga", Vector(CLAW_WIDTH, CLAW_HEIGHT, back_depth),
                       CLAW_CENTRE + Vector(0, 0, (CLAW_DEPTH - back_depth) * 0.5f)));
    addLodMesh(*claw, "claw_lip", "lod1,lod2;external",
               makeBox("vehicle_metal.tga", Vector(CLAW_WIDTH, lip_height, CLAW_DEPTH),
                       CLAW_CENTRE + Vector(0, (lip_height - CLAW_HEIGHT) * 0.5f, 0)));
    for (float side : {-1.0f, 1.0f})
        addLodMesh(*claw, "claw_prong", "lod1,lod2;external",
                   makeBox("dribbler_livery.tga", Vector(prong_width, CLAW_HEIGHT, CLAW_DEPTH),
                           CLAW_CENTRE + Vector(side * (CLAW_WIDTH - prong_width) * 0.5f, 0, 0)));
}

// The soccer tank: the light tank's hull, wheels and turret.
std::unique_ptr<ovm::Node> makeDribbler()
{
    TankShape shape = hornetShape();
    shape.texture = "dribbler_livery.tga";
    // The soccer rules fix its equipment: what it carries is always drawn.
    shape.equipment = false;
    TankModel tank = makeTank(shape);
    addClaw(*tank.root);

    // The beam leaves the barrel's muzzle along the barrel (-z), where the
    // weapon casts its ray; a collar around the muzzle carries it.
    const Vector muzzle = shape.barrel_pivot + Vector(0, 0, -shape.barrel_length);
    addLodMesh(*tank.barrel, "tractor_collar", "lod1,lod2;external",
               makeBox("vehicle_metal.tga", Vector(0.3f, 0.3f, 0.25f), muzzle + Vector(0, 0, 0.2f)));
    addLodMesh(
        *tank.barrel, "tractor_emitter", "lod1,lod2,lod3;tractor_effects",
        unlit(makeBox("tractor_glow.tga", Vector(0.22f, 0.22f, 0.12f), muzzle + Vector(0, 0, -0.06f))));
    addNode<ovm::EffectNode>(*tank.barrel, "tractor_tracer", at(muzzle + Vector(0, 0, -0.1f)))
        ->getProperties() = {{"tractor_effects"}};
    return std::move(tank.root);
}

// What is left of a tank: within the hull box of its "-d" description,
// resting on the ground where the box's floor is.
std::unique_ptr<ovm::Node> makeWreck(const TankShape& s, const std::string& texture)
{
    auto root = makeRoot();
    const float floor = s.floor();
    // The hull as the tank's, burnt.
    addHull(*root, s, texture, "lod1,lod2,lod3");

    // The turret thrown round and tipped over to one side, resting on the
    // deck, with what is left of the barrel bent down to it.
    Matrix yaw;
    yaw.loadCoordRotation(0.6f, 1);
    Matrix tilt;
    tilt.loadCoordRotation(0.15f, 2);
    Matrix turret;
    yaw.multiply(turret, tilt);
    turret.setTranslation(Vector(0.15f, -floor + s.turret_size.y_ * 0.5f - 0.05f, s.turret_pivot.z_ + 0.3f));
    addLodMesh(*root, "wreck_turret", "lod1,lod2,lod3", transformed(makeBox(texture, s.turret_size), turret));
    Matrix droop;
    droop.loadCoordRotation(-0.35f, 0);
    Matrix barrel;
    turret.multiply(barrel, droop);
    const float stub = s.barrel_length * 0.45f;
    barrel.setTranslation(turret.transformPoint(Vector(0, 0, -s.turret_size.z_ * 0.5f)));
    addLodMesh(*root, "wreck_barrel", "lod1,lod2",
               transformed(
                   makeBox(texture, Vector(s.barrel_width, s.barrel_width, stub), Vector(0, 0, -stub * 0.5f)),
                   barrel));

    // The rims, their tyres burnt away, sunk to the hull's floor.
    const float rim = s.wheel_radius * 0.75f;
    for (float x : {-s.wheel_x, s.wheel_x})
        for (float z : {-s.wheel_z, s.wheel_z})
            addLodMesh(
                *root, "wreck_rim", "lod1,lod2",
                makeWheelCylinder(texture, rim, s.wheel_width * 0.6f, 10, Vector(x, floor + rim * 0.8f, z)));
    return root;
}

} // namespace

int main(int argc, char** argv)
{
    return runModelTool(
        argc, argv, [](const std::filesystem::path& models, const std::filesystem::path& textures) {
            writeTextures(textures);
            saveModel(*makeDribbler(), models, "dribbler");
            saveModel(*makeWreck(hornetShape(), "hornet_wreck.tga"), models, "hornet-d");
            saveModel(*makeWreck(brummbaerShape(), "brummbaer_wreck.tga"), models, "brummbaer-d");
            saveModel(*makeWreck(hornetShape(), "dribbler_wreck.tga"), models, "dribbler-d");
        });
}
