// Writes the drawn models of the game's vehicles and flying objects, with
// their textures: the tanks "hornet" and "brummbaer", the shells
// "projectile" and "heavy_projectile", "missile", "mine" and "soccerball".
// Each model's size and part positions match its rigid-body description in
// data/models/ (the tank's turret, barrel and wheel rays), so that what is
// drawn is what collides.
//
// Node names the tank visual reads: "turret", "barrel", "mg" (machine-gun
// barrels, spun about their z axis), "wheel1".."wheel4" (front left, front
// right, rear left, rear right, as the wheel rays s_wheel1..s_wheel4), effect
// nodes "muzzle_flash", "wheel_dirt" and the machine gun's "mg_tracer". Model
// groups switched by the visual and the weapons: "external" (the outside,
// hidden while the camera sits inside), "shield", "boost", "heal" and the
// machine gun's "mg_effects".
#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>

#include "ToolMain.h"
#include "Exception.h"
#include "ModelBuilder.h"
#include "ovm/EffectNode.h"
#include "ovm/GroupNode.h"

using namespace tools;

namespace
{

constexpr unsigned TEXTURE_SIZE = 64;

// A cylinder about the x axis, with caps; the side's u runs once around.
std::unique_ptr<ovm::Mesh> makeWheelCylinder(const std::string& texture, float radius, float width,
                                             unsigned segments, const Vector& centre)
{
    auto mesh = makeMesh(texture, 0.1f, 8);
    const float half = width * 0.5f;
    for (unsigned i = 0; i <= segments; ++i)
    {
        const float a = 2.0f * PI * float(i) / float(segments);
        const Vector n(0.0f, std::cos(a), std::sin(a));
        const float u = float(i) / float(segments);
        addVertex(*mesh, centre + Vector(-half, n.y_ * radius, n.z_ * radius), n, Vector2d(u, 0.0f));
        addVertex(*mesh, centre + Vector(half, n.y_ * radius, n.z_ * radius), n, Vector2d(u, 0.25f));
    }
    for (unsigned i = 0; i < segments; ++i)
    {
        const auto a = std::uint16_t(2 * i);
        for (std::uint16_t index : {a, std::uint16_t(a + 2), std::uint16_t(a + 1), std::uint16_t(a + 1),
                                    std::uint16_t(a + 2), std::uint16_t(a + 3)})
            mesh->getIndexData().push_back(index);
    }
    for (int side = -1; side <= 1; side += 2)
    {
        const Vector n(float(side), 0.0f, 0.0f);
        const auto centre_index = std::uint16_t(mesh->getVertexData().size());
        addVertex(*mesh, centre + Vector(half * float(side), 0.0f, 0.0f), n, Vector2d(0.5f, 0.75f));
        for (unsigned i = 0; i <= segments; ++i)
        {
            const float a = 2.0f * PI * float(i) / float(segments);
            addVertex(*mesh, centre + Vector(half * float(side), std::cos(a) * radius, std::sin(a) * radius),
                      n, Vector2d(0.5f + 0.25f * std::cos(a), 0.75f + 0.2f * std::sin(a)));
        }
        for (unsigned i = 0; i < segments; ++i)
        {
            const auto a = std::uint16_t(centre_index + 1 + i);
            if (side > 0)
                for (std::uint16_t index : {centre_index, a, std::uint16_t(a + 1)})
                    mesh->getIndexData().push_back(index);
            else
                for (std::uint16_t index : {centre_index, std::uint16_t(a + 1), a})
                    mesh->getIndexData().push_back(index);
        }
    }
    return mesh;
}

// An unlit mesh: glows, markers and effect shapes keep their texture's colour.
std::unique_ptr<ovm::Mesh> unlit(std::unique_ptr<ovm::Mesh> mesh, bool transparent = false)
{
    mesh->setFlags(std::uint16_t(ovm::OVF_TWO_SIDED | (transparent ? ovm::OVF_TRANSPARENT : 0)));
    return mesh;
}

Matrix at(const Vector& position)
{
    Matrix m;
    m.setTranslation(position);
    return m;
}

// Camouflage: two colours in soft blotches, with panel lines.
void writeCamo(const std::filesystem::path& path, const Color& a, const Color& b)
{
    writeTga(path, TEXTURE_SIZE, [&](unsigned x, unsigned y) {
        const float fx = float(x) / float(TEXTURE_SIZE) * 2.0f * PI;
        const float fy = float(y) / float(TEXTURE_SIZE) * 2.0f * PI;
        const float blotch = std::sin(fx * 2.0f + std::sin(fy * 3.0f)) * std::cos(fy * 2.0f - fx);
        Color c = blotch > 0.1f ? a : b;
        if (x % 32 == 0 || y % 32 == 0)
            c = Color(c.r_ * 0.6f, c.g_ * 0.6f, c.b_ * 0.6f, 1.0f);
        return c;
    });
}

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

struct TankShape
{
    std::string texture;
    Vector hull;          // the rigid body's hull box
    float wheel_x = 0.0f; // the wheel rays' x and z
    float wheel_z = 0.0f;
    float wheel_radius = 0.0f;
    float wheel_width = 0.0f;
    Vector turret_pivot; // the "turret" marker of the description
    Vector barrel_pivot; // the "barrel" marker
    Vector turret_size;
    float barrel_length = 0.0f;
    float barrel_width = 0.0f;
    bool machine_gun = false;
};

void addMachineGun(ovm::Node& turret, const Vector& pivot)
{
    // Three barrels about the spin axis (the node's z axis), muzzle toward -z.
    auto* mg = addNode<ovm::GroupNode>(turret, "mg", at(pivot));
    for (int i = 0; i < 3; ++i)
    {
        const float a = 2.0f * PI * float(i) / 3.0f;
        addLodMesh(*mg, "mg_barrel" + std::to_string(i), "lod1,lod2;external",
                   makeBox("vehicle_metal.tga", Vector(0.05f, 0.05f, 0.8f),
                           pivot + Vector(0.06f * std::cos(a), 0.06f * std::sin(a), -0.4f)));
    }
    addLodMesh(*mg, "mg_flash", "lod1,lod2,lod3;mg_effects",
               unlit(makeBox("vehicle_glow.tga", Vector(0.18f, 0.18f, 0.2f), pivot + Vector(0, 0, -0.9f))));
    // The tracers run while the machine gun fires: its "mg_effects" group.
    addNode<ovm::EffectNode>(*mg, "mg_tracer", at(pivot + Vector(0, 0, -0.85f)))->getProperties() = {
        {"mg_effects"}};
}

std::unique_ptr<ovm::Node> makeTank(const TankShape& s)
{
    auto root = makeRoot();
    const float floor = -s.hull.y_ * 0.5f;
    // The hull: a narrow lower tub between the wheels and a full-width deck
    // over them, in the body's box.
    addLodMesh(*root, "body", "lod1,lod2,lod3;external",
               makeBox(s.texture, Vector(s.hull.x_ * 0.65f, s.hull.y_ * 0.55f, s.hull.z_),
                       Vector(0, floor + s.hull.y_ * 0.275f, 0)));
    addLodMesh(*root, "deck", "lod1,lod2,lod3;external",
               makeBox(s.texture, Vector(s.hull.x_, s.hull.y_ * 0.45f, s.hull.z_ * 0.96f),
                       Vector(0, -floor - s.hull.y_ * 0.225f, 0)));

    auto* turret = addNode<ovm::GroupNode>(*root, "turret", at(s.turret_pivot));
    addLodMesh(*turret, "turret_mesh", "lod1,lod2,lod3;external",
               makeBox(s.texture, s.turret_size,
                       Vector(0, -floor + s.turret_size.y_ * 0.5f, s.turret_pivot.z_ + 0.1f)));
    auto* barrel = addNode<ovm::GroupNode>(*turret, "barrel", at(s.barrel_pivot));
    addLodMesh(*barrel, "barrel_mesh", "lod1,lod2,lod3",
               makeBox("vehicle_metal.tga", Vector(s.barrel_width, s.barrel_width, s.barrel_length),
                       s.barrel_pivot + Vector(0, 0, -s.barrel_length * 0.5f)));
    addNode<ovm::EffectNode>(*barrel, "muzzle_flash", at(s.barrel_pivot + Vector(0, 0, -s.barrel_length)));
    if (s.machine_gun)
        addMachineGun(*turret, Vector(s.turret_size.x_ * 0.3f, -floor + s.turret_size.y_ * 0.8f,
                                      s.turret_pivot.z_ - s.turret_size.z_ * 0.5f));

    const float wheel_y = floor - 0.5f + s.wheel_radius - 0.05f;
    const float xs[4] = {-s.wheel_x, s.wheel_x, -s.wheel_x, s.wheel_x};
    const float zs[4] = {-s.wheel_z, -s.wheel_z, s.wheel_z, s.wheel_z};
    for (int i = 0; i < 4; ++i)
    {
        const Vector centre(xs[i], wheel_y, zs[i]);
        auto* wheel = addNode<ovm::GroupNode>(*root, "wheel" + std::to_string(i + 1), at(centre));
        addLodMesh(*wheel, "wheel_mesh", "lod1;external",
                   makeWheelCylinder("vehicle_tyre.tga", s.wheel_radius, s.wheel_width, 16, centre));
        addLodMesh(*wheel, "wheel_mesh_low", "lod2;external",
                   makeWheelCylinder("vehicle_tyre.tga", s.wheel_radius, s.wheel_width, 8, centre));
    }
    // Dust behind the rear wheels, thrown backwards (+z).
    for (float x : {-s.wheel_x, s.wheel_x})
    {
        Matrix back;
        back.loadCoordRotation(PI, 1);
        back.setTranslation(Vector(x, wheel_y - s.wheel_radius, s.wheel_z + s.wheel_radius));
        addNode<ovm::EffectNode>(*root, "wheel_dirt", back);
    }

    // State groups: the boost's exhaust flames, the shield's bubble and the
    // healing mark above the turret.
    for (float x : {-0.4f, 0.4f})
        addLodMesh(*root, "boost_flame", "lod1,lod2,lod3;boost",
                   unlit(makeBox("vehicle_glow.tga", Vector(0.25f, 0.25f, 0.6f),
                                 Vector(x, 0.0f, s.hull.z_ * 0.5f + 0.3f))));
    addLodMesh(*root, "shield_bubble", "lod1,lod2,lod3;shield",
               unlit(makeSphere("vehicle_shield.tga", s.hull.z_ * 0.7f, 24, 12), true));
    addLodMesh(*root, "heal_mark", "lod1,lod2,lod3;heal",
               unlit(makeBox("vehicle_heal.tga", Vector(0.5f, 0.5f, 0.05f),
                             Vector(0, -floor + s.turret_size.y_ + 0.8f, 0))));
    return root;
}

TankShape hornet()
{
    TankShape s;
    s.texture = "hornet_camo.tga";
    s.hull = Vector(2.6f, 1.0f, 3.8f);
    s.wheel_x = 1.1f;
    s.wheel_z = 1.5f;
    s.wheel_radius = 0.45f;
    s.wheel_width = 0.4f;
    s.turret_pivot = Vector(0, 0.8f, 0);
    s.barrel_pivot = Vector(0, 0.8f, -0.3f);
    s.turret_size = Vector(1.3f, 0.5f, 1.6f);
    s.barrel_length = 2.0f;
    s.barrel_width = 0.14f;
    s.machine_gun = true;
    return s;
}

TankShape brummbaer()
{
    TankShape s;
    s.texture = "brummbaer_camo.tga";
    s.hull = Vector(3.2f, 1.2f, 4.6f);
    s.wheel_x = 1.3f;
    s.wheel_z = 1.9f;
    s.wheel_radius = 0.5f;
    s.wheel_width = 0.5f;
    s.turret_pivot = Vector(0, 0.9f, 0);
    s.barrel_pivot = Vector(0, 0.9f, -0.4f);
    s.turret_size = Vector(1.8f, 0.6f, 2.0f);
    s.barrel_length = 2.6f;
    s.barrel_width = 0.2f;
    return s;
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
    return runTool(argc, argv, 2, "<model folder> <texture folder>", [&] {
        const std::filesystem::path models(argv[1]);
        const std::filesystem::path textures(argv[2]);
        std::filesystem::create_directories(models);
        std::filesystem::create_directories(textures);
        writeTextures(textures);
        saveModel(*makeTank(hornet()), models, "hornet");
        saveModel(*makeTank(brummbaer()), models, "brummbaer");
        saveModel(*makeShell(0.1f, 0.45f), models, "projectile");
        saveModel(*makeShell(0.14f, 0.6f), models, "heavy_projectile");
        saveModel(*makeMissile(), models, "missile");
        saveModel(*makeMine(), models, "mine");
        saveModel(*makeBall(), models, "soccerball");
    });
}
