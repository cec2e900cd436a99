/*
 * Builds the drawn tank models out of boxes, cylinders and spheres from a TankShape, and paints
 * their camouflage textures. makeTank has addHull place the hull, hangs the barrel group under the
 * turret group, hands these to the helpers for weapons and skills, and ends with wheels and state
 * effects. Vertices are given in the body's space, pivot included, and a group's matrix holds that
 * same pivot without subtracting its parent's, so the two must change together. Forward is -z, up
 * is +y, and a mesh's group string decides when it shows.
 */
#include "TankShape.h"

#include <cmath>
#include <cstdint>

#include "ModelBuilder.h"
#include "ovm/EffectNode.h"
#include "ovm/GroupNode.h"

namespace tools
{

Matrix at(const Vector& position)
{
    Matrix m;
    m.setTranslation(position);
    return m;
}

std::unique_ptr<ovm::Mesh> unlit(std::unique_ptr<ovm::Mesh> mesh, bool transparent)
{
    mesh->setFlags(std::uint16_t(ovm::OVF_TWO_SIDED | (transparent ? ovm::OVF_TRANSPARENT : 0)));
    return mesh;
}

// The side takes 2 * (segments + 1) vertices and a cap segments + 2, so 16 segments make 34 + 2 *
// 18 = 70. Indices are 16 bits wide and count from the first vertex, so the mesh must start empty
// and segments stay below about 16000; zero segments would divide zero by zero.
std::unique_ptr<ovm::Mesh> makeWheelCylinder(const std::string& texture, float radius, float width,
                                             unsigned segments, const Vector& centre)
{
    auto mesh = makeMesh(texture, 0.1f, 8);
    const float half = width * 0.5f;
    // Runs one step past the last segment: the closing pair lies where the first does but carries
    // u = 1, without which the last strip would run the texture backwards to u = 0.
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
        // Pair i holds vertices 2i (left) and 2i + 1 (right), so segment 3 becomes the triangles
        // 6, 8, 7 and 7, 8, 9.
        const auto a = std::uint16_t(2 * i);
        for (std::uint16_t index : {a, std::uint16_t(a + 2), std::uint16_t(a + 1), std::uint16_t(a + 1),
                                    std::uint16_t(a + 2), std::uint16_t(a + 3)})
            mesh->getIndexData().push_back(index);
    }
    for (int side = -1; side <= 1; side += 2)
    {
        const Vector n(float(side), 0.0f, 0.0f);
        // The caps need rim vertices of their own, since their normals point along x and their v
        // runs from 0.55 to 0.95, against 0 to 0.25 on the side.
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
            // The left cap swaps its two rim vertices so that both caps wind the same way when
            // seen from outside, as the side strip does.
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

void writeCamo(const std::filesystem::path& path, const Color& a, const Color& b)
{
    writeTga(path, TANK_TEXTURE_SIZE, [&](unsigned x, unsigned y) {
        // Both coordinates make one full turn across the image and enter the waves with whole
        // factors, so the blotches join up where the texture repeats.
        const float fx = float(x) / float(TANK_TEXTURE_SIZE) * 2.0f * PI;
        const float fy = float(y) / float(TANK_TEXTURE_SIZE) * 2.0f * PI;
        const float blotch = std::sin(fx * 2.0f + std::sin(fy * 3.0f)) * std::cos(fy * 2.0f - fx);
        Color c = blotch > 0.1f ? a : b;
        if (x % 32 == 0 || y % 32 == 0)
            c = Color(c.r_ * 0.6f, c.g_ * 0.6f, c.b_ * 0.6f, 1.0f);
        return c;
    });
}

namespace
{

// The parts of one equipment choice: shown while the tank carries it.
std::string equipped(const std::string& section, const char* lods = "lod1,lod2")
{
    // For MACHINE_GUN this gives "lod1,lod2;external;secondary_weapon0"; the default levels leave
    // the part out of lod3.
    return std::string(lods) + ";external;" + section;
}

void addMachineGun(ovm::Node& turret, const Vector& pivot)
{
    // Three barrels about the spin axis (the node's z axis), muzzle toward -z.
    auto* mg = addNode<ovm::GroupNode>(turret, "mg", at(pivot));
    for (int i = 0; i < 3; ++i)
    {
        // At 0, 120 and 240 degrees the barrels' centres are about 0.10 apart, more than the 0.07
        // diagonal of their section, so they do not touch.
        const float a = 2.0f * PI * float(i) / 3.0f;
        addLodMesh(*mg, "mg_barrel" + std::to_string(i), equipped(MACHINE_GUN),
                   makeBox("vehicle_metal.tga", Vector(0.05f, 0.05f, 0.8f),
                           pivot + Vector(0.06f * std::cos(a), 0.06f * std::sin(a), -0.4f)));
    }
    // The muzzle glows are outside parts: from the driver's seat the flash
    // would sit beside the camera as a large box turning with the barrels.
    addLodMesh(*mg, "mg_flash", "lod1,lod2,lod3;external;mg_effects",
               unlit(makeBox("vehicle_glow.tga", Vector(0.18f, 0.18f, 0.2f), pivot + Vector(0, 0, -0.9f))));
    // The tracers run while the machine gun fires: its "mg_effects" group.
    addNode<ovm::EffectNode>(*mg, "mg_tracer", at(pivot + Vector(0, 0, -0.85f)))->getProperties() = {
        {"mg_effects"}};
}

// A nozzle on the mount with a fuel tank behind it on the turret's side; its
// pilot flame and the flames burn while it fires ("flame_effects").
void addFlamethrower(ovm::Node& turret, const TankShape& s, const Vector& mount)
{
    // Centred half its length ahead, the nozzle runs from the mount to 0.7 in front; the glow
    // spans 0.675 to 0.925 and so overlaps its tip.
    addLodMesh(turret, "flame_nozzle", equipped(FLAMETHROWER),
               makeBox("vehicle_metal.tga", Vector(0.14f, 0.14f, 0.7f), mount + Vector(0, 0, -0.35f)));
    // The 0.15 is half the fuel tank's width, which sets it flush against the turret's side: 0.65
    // + 0.15 = 0.8 on the hornet.
    addLodMesh(turret, "flame_fuel_tank", equipped(FLAMETHROWER),
               makeBox("vehicle_fuel.tga", Vector(0.3f, 0.34f, 0.7f),
                       Vector(s.turret_size.x_ * 0.5f + 0.15f, mount.y_ - 0.1f, s.turret_pivot.z_ + 0.3f)));
    addLodMesh(turret, "flame_glow", "lod1,lod2,lod3;external;flame_effects",
               unlit(makeBox("vehicle_glow.tga", Vector(0.2f, 0.2f, 0.25f), mount + Vector(0, 0, -0.8f))));
    addNode<ovm::EffectNode>(turret, "flame_tracer", at(mount + Vector(0, 0, -0.75f)))->getProperties() = {
        {"flame_effects"}};
}

// A square emitter housing on the mount; its lens glows while it fires
// ("laser_effects").
void addLaser(ovm::Node& turret, const Vector& mount)
{
    addLodMesh(turret, "laser_housing", equipped(LASER),
               makeBox("vehicle_metal.tga", Vector(0.24f, 0.24f, 0.75f), mount + Vector(0, 0, -0.3f)));
    // Passing its own levels keeps the lens at lod3, where the housing is left out. Its front,
    // 0.73 ahead of the mount, stands just proud of the housing's at 0.675.
    addLodMesh(turret, "laser_lens", equipped(LASER, "lod1,lod2,lod3"),
               unlit(makeBox("vehicle_laser.tga", Vector(0.16f, 0.16f, 0.06f), mount + Vector(0, 0, -0.7f))));
    addLodMesh(turret, "laser_glow", "lod1,lod2,lod3;external;laser_effects",
               unlit(makeBox("vehicle_laser.tga", Vector(0.3f, 0.3f, 0.1f), mount + Vector(0, 0, -0.76f))));
    addNode<ovm::EffectNode>(turret, "laser_tracer", at(mount + Vector(0, 0, -0.8f)))->getProperties() = {
        {"laser_effects"}};
}

// The cannons differ at the barrel: the splash cannon's muzzle brake, the
// armour piercing gun's bore evacuator half way, the heavy gun's thick
// recoil sleeve at the root.
void addCannons(ovm::Node& barrel, const TankShape& s)
{
    // These parts enclose the plain barrel, which stays drawn, so their widths must remain larger
    // than w.
    const float w = s.barrel_width;
    const float l = s.barrel_length;
    const Vector root = s.barrel_pivot;
    // The muzzle is at -l from the root, so the brake, 0.35 long, ends 0.025 behind it.
    addLodMesh(
        barrel, "muzzle_brake", equipped(SPLASH_CANNON),
        makeBox("vehicle_metal.tga", Vector(w * 2.4f, w * 1.6f, 0.35f), root + Vector(0, 0, 0.2f - l)));
    addLodMesh(
        barrel, "bore_evacuator", equipped(ARMOR_PIERCING_CANNON),
        makeBox("vehicle_metal.tga", Vector(w * 1.8f, w * 1.8f, 0.45f), root + Vector(0, 0, -l * 0.55f)));
    // Centred at half its own length, the sleeve starts at the root and covers the first 0.8 of
    // the hornet's 2.0 barrel.
    addLodMesh(barrel, "recoil_sleeve", equipped(HEAVY_IMPACT_CANNON),
               makeBox(s.texture, Vector(w * 2.6f, w * 2.6f, l * 0.4f), root + Vector(0, 0, -l * 0.2f)));
}

// The skills: the mine rack on the rear deck, the ram plate across the nose,
// the missile pod on the turret's left; the nano bots' box with its mast,
// the shield's generator dome and the boost's exhaust pipes.
void addSkills(ovm::Node& root, ovm::Node& turret, const TankShape& s)
{
    const float deck = s.hull.y_ * 0.5f;
    const float back = s.hull.z_ * 0.5f;
    // The rack stands on the deck box, which is shorter than the hull: on the hornet it ends at
    // 1.824 and the rack at 1.8.
    addLodMesh(root, "mine_rack", equipped(MINES),
               makeBox("mine_casing.tga", Vector(s.hull.x_ * 0.5f, 0.22f, 0.5f),
                       Vector(0, deck + 0.11f, back - 0.35f)));
    // The plate sinks 0.05 into the nose, so no gap shows behind it, and stands out 0.15.
    addLodMesh(root, "ram_plate", equipped(RAM_BUCKET),
               makeBox("vehicle_metal.tga", Vector(s.hull.x_ * 0.55f, s.hull.y_ * 0.55f, 0.2f),
                       Vector(0, s.floor() + s.hull.y_ * 0.35f, -back - 0.05f)));
    // Half the pod's width is 0.19, so the 0.2 leaves a gap of 0.01 to the turret.
    const Vector pod(-s.turret_size.x_ * 0.5f - 0.2f, deck + s.turret_size.y_ * 0.6f, s.turret_pivot.z_);
    addLodMesh(turret, "missile_pod", equipped(MISSILE), makeBox(s.texture, Vector(0.38f, 0.34f, 0.9f), pod));
    addLodMesh(turret, "missile_heads", equipped(MISSILE),
               makeBox("vehicle_fuel.tga", Vector(0.3f, 0.26f, 0.06f), pod + Vector(0, 0, -0.47f)));

    // The nano bots and the shield are choices of one slot, so their parts can share this spot.
    // The mast's centre at 0.75 less half its height puts its foot at 0.3, the top of the box.
    const Vector kit(s.hull.x_ * 0.3f, deck, back * 0.6f);
    addLodMesh(root, "nano_box", equipped(NANO_BOTS),
               makeBox("vehicle_heal.tga", Vector(0.34f, 0.3f, 0.34f), kit + Vector(0, 0.15f, 0)));
    addLodMesh(root, "nano_mast", equipped(NANO_BOTS),
               makeBox("vehicle_metal.tga", Vector(0.04f, 0.9f, 0.04f), kit + Vector(0.1f, 0.75f, 0.1f)));
    addLodMesh(root, "shield_base", equipped(SHIELD),
               makeBox("vehicle_metal.tga", Vector(0.44f, 0.14f, 0.44f), kit + Vector(0, 0.07f, 0)));
    addLodMesh(root, "shield_dome", equipped(SHIELD),
               unlit(makeSphere("vehicle_shield.tga", 0.2f, 12, 6, kit + Vector(0, 0.16f, 0))));
    // The pipes end 0.2 behind the hull. makeTank puts the boost flames at the same x, reaching
    // 0.6 behind it, so the two must move together.
    for (float x : {-0.4f, 0.4f})
        addLodMesh(root, "boost_pipe", equipped(BOOST),
                   makeBox("vehicle_metal.tga", Vector(0.32f, 0.32f, 0.24f), Vector(x, 0.0f, back + 0.08f)));
}

} // namespace

void addHull(ovm::Node& root, const TankShape& s, const std::string& texture, const std::string& lod_groups)
{
    // A narrow lower tub between the wheels and a full-width deck over them,
    // in the body's box.
    const float floor = s.floor();
    // Tub and deck split the height 0.55 to 0.45 and meet without overlap, at 0.05 on the hornet.
    // The tub's width has little room to grow: the brummbaer's ends at x = 1.04 and its wheels
    // begin at 1.05.
    addLodMesh(root, "body", lod_groups,
               makeBox(texture, Vector(s.hull.x_ * 0.65f, s.hull.y_ * 0.55f, s.hull.z_),
                       Vector(0, floor + s.hull.y_ * 0.275f, 0)));
    addLodMesh(root, "deck", lod_groups,
               makeBox(texture, Vector(s.hull.x_, s.hull.y_ * 0.45f, s.hull.z_ * 0.96f),
                       Vector(0, -floor - s.hull.y_ * 0.225f, 0)));
}

TankModel makeTank(const TankShape& s)
{
    TankModel model;
    model.root = makeRoot();
    ovm::Node& root = *model.root;
    const float floor = s.floor();
    addHull(root, s, s.texture, "lod1,lod2,lod3;external");

    auto* turret = addNode<ovm::GroupNode>(root, "turret", at(s.turret_pivot));
    // floor() is negative, so -floor is the hull's top; adding half the turret's height stands it
    // there, from 0.5 to 1.0 on the hornet.
    addLodMesh(*turret, "turret_mesh", "lod1,lod2,lod3;external",
               makeBox(s.texture, s.turret_size,
                       Vector(0, -floor + s.turret_size.y_ * 0.5f, s.turret_pivot.z_ + 0.1f)));
    auto* barrel = addNode<ovm::GroupNode>(*turret, "barrel", at(s.barrel_pivot));
    // Without the "external" group the barrel stays in view when the outside is hidden.
    addLodMesh(*barrel, "barrel_mesh", "lod1,lod2,lod3",
               makeBox("vehicle_metal.tga", Vector(s.barrel_width, s.barrel_width, s.barrel_length),
                       s.barrel_pivot + Vector(0, 0, -s.barrel_length * 0.5f)));
    addNode<ovm::EffectNode>(*barrel, "muzzle_flash", at(s.barrel_pivot + Vector(0, 0, -s.barrel_length)));
    if (s.equipment)
    {
        // The secondary weapons share one mount at the turret's front right.
        const Vector mount(s.turret_size.x_ * 0.3f, -floor + s.turret_size.y_ * 0.8f,
                           s.turret_pivot.z_ - s.turret_size.z_ * 0.5f);
        // On the hornet the mount is (0.39, 0.9, -0.8), 0.1 ahead of the turret mesh, whose centre
        // is shifted back by 0.1.
        addMachineGun(*turret, mount);
        addFlamethrower(*turret, s, mount);
        addLaser(*turret, mount);
        addCannons(*barrel, s);
        addSkills(root, *turret, s);
    }
    // Both pointers refer to nodes in the tree that root owns, so they last no longer than it
    // does.
    model.turret = turret;
    model.barrel = barrel;

    // The radius cancels out at the tyre's foot, which lies at floor - 0.55: on the hornet the
    // centre is at -0.6 and the foot at -1.05.
    const float wheel_y = s.wheelY();
    const float xs[4] = {-s.wheel_x, s.wheel_x, -s.wheel_x, s.wheel_x};
    const float zs[4] = {-s.wheel_z, -s.wheel_z, s.wheel_z, s.wheel_z};
    for (int i = 0; i < 4; ++i)
    {
        const Vector centre(xs[i], wheel_y, zs[i]);
        auto* wheel = addNode<ovm::GroupNode>(root, "wheel" + std::to_string(i + 1), at(centre));
        addLodMesh(*wheel, "wheel_mesh", "lod1;external",
                   makeWheelCylinder("vehicle_tyre.tga", s.wheel_radius, s.wheel_width, 16, centre));
        // Half the segments do for lod2; at lod3 the wheels are not drawn.
        addLodMesh(*wheel, "wheel_mesh_low", "lod2;external",
                   makeWheelCylinder("vehicle_tyre.tga", s.wheel_radius, s.wheel_width, 8, centre));
    }
    // Dust behind the rear wheels, thrown backwards (+z).
    for (float x : {-s.wheel_x, s.wheel_x})
    {
        // The half turn about the y axis makes the node face the rear. It sits at the tyre's foot,
        // one radius behind the axle: z = 1.95 on the hornet.
        Matrix back;
        back.loadCoordRotation(PI, 1);
        back.setTranslation(Vector(x, wheel_y - s.wheel_radius, s.wheel_z + s.wheel_radius));
        addNode<ovm::EffectNode>(root, "wheel_dirt", back);
    }

    // State groups: the boost's exhaust flames, the shield's bubble and the
    // healing mark above the turret.
    for (float x : {-0.4f, 0.4f})
        addLodMesh(root, "boost_flame", "lod1,lod2,lod3;boost",
                   unlit(makeBox("vehicle_glow.tga", Vector(0.25f, 0.25f, 0.6f),
                                 Vector(x, 0.0f, s.hull.z_ * 0.5f + 0.3f))));
    addLodMesh(root, "shield_bubble", "lod1,lod2,lod3;shield",
               unlit(makeSphere("vehicle_shield.tga", s.hull.z_ * 0.7f, 24, 12), true));
    // Hung on the root, the mark does not turn with the turret; its centre is at 1.8 on the
    // hornet.
    addLodMesh(root, "heal_mark", "lod1,lod2,lod3;heal",
               unlit(makeBox("vehicle_heal.tga", Vector(0.5f, 0.5f, 0.05f),
                             Vector(0, -floor + s.turret_size.y_ + 0.8f, 0))));
    return model;
}

TankShape hornetShape()
{
    // The muzzle comes to -0.3 - 2.0 = -2.3, ahead of the nose at -1.9. The wheels' outer faces at
    // 1.1 + 0.2 = 1.3 are level with the hull's sides, so wider ones would stick out.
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
    s.equipment = true;
    return s;
}

TankShape brummbaerShape()
{
    // Here the muzzle comes to -3.0 against a nose at -2.3, and the wheels end at 1.55, inside the
    // hull's 1.6.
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
    s.equipment = true;
    return s;
}

} // namespace tools
