// The drawn tanks of the model tools: one builder for every tank model, so
// that a tank and the variants made from it (the soccer tank, the wrecks)
// share their hull, wheels and turret. Sizes and part positions follow the
// rigid-body descriptions in data/models/, so that what is drawn is what
// collides.
//
// Node names the tank visual reads: "turret", "barrel", "mg" (machine-gun
// barrels, spun about their z axis), "wheel1".."wheel4" (front left, front
// right, rear left, rear right, as the wheel rays s_wheel1..s_wheel4), effect
// nodes "muzzle_flash", "wheel_dirt" and the tracers "mg_tracer",
// "flame_tracer", "laser_tracer" (the weapons' "tracer_effect"). Model groups
// switched by the visual and the weapons: "external" (the outside, hidden
// while the camera sits inside), "shield", "boost", "heal", the weapons'
// firing groups "mg_effects", "flame_effects", "laser_effects" (their
// "effect_group"), and one group per equipment choice named by its section
// in equipment.xml, which the client shows for the choice the tank carries.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "Color.h"
#include "Matrix.h"
#include "ovm/Mesh.h"
#include "ovm/Node.h"

namespace tools
{
// The side of the tanks' square textures.
constexpr unsigned TANK_TEXTURE_SIZE = 64;

// The equipment choices a tank model has parts for: the sections of
// equipment.xml (slot name + choice).
constexpr const char* SPLASH_CANNON = "primary_weapon0";
constexpr const char* ARMOR_PIERCING_CANNON = "primary_weapon1";
constexpr const char* HEAVY_IMPACT_CANNON = "primary_weapon2";
constexpr const char* MACHINE_GUN = "secondary_weapon0";
constexpr const char* FLAMETHROWER = "secondary_weapon1";
constexpr const char* LASER = "secondary_weapon2";
constexpr const char* MINES = "first_skill0";
constexpr const char* RAM_BUCKET = "first_skill1";
constexpr const char* MISSILE = "first_skill2";
constexpr const char* NANO_BOTS = "second_skill0";
constexpr const char* SHIELD = "second_skill1";
constexpr const char* BOOST = "second_skill2";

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
    // The parts of every equipment choice, each shown only while carried.
    bool equipment = false;

    // Where the hull's floor lies below the body's centre.
    float floor() const { return -hull.y_ * 0.5f; }
    // The centre height of the wheels that stand on the ground.
    float wheelY() const { return floor() - 0.5f + wheel_radius - 0.05f; }
};

// The light tank ("hornet") and the heavy tank ("brummbaer").
TankShape hornetShape();
TankShape brummbaerShape();

// A tank model and its movable groups, for a variant to add parts to.
struct TankModel
{
    std::unique_ptr<ovm::Node> root;
    ovm::Node* turret = nullptr;
    ovm::Node* barrel = nullptr;
};

TankModel makeTank(const TankShape& shape);

// The hull's meshes "body" and "deck" in the given texture and groups.
void addHull(ovm::Node& root, const TankShape& shape, const std::string& texture,
             const std::string& lod_groups);

// The translation alone.
Matrix at(const Vector& position);

// An unlit mesh: glows, markers and effect shapes keep their texture's colour.
std::unique_ptr<ovm::Mesh> unlit(std::unique_ptr<ovm::Mesh> mesh, bool transparent = false);

// A cylinder about the x axis, with caps; the side's u runs once around.
std::unique_ptr<ovm::Mesh> makeWheelCylinder(const std::string& texture, float radius, float width,
                                             unsigned segments, const Vector& centre);

// Camouflage: two colours in soft blotches, with panel lines.
void writeCamo(const std::filesystem::path& path, const Color& a, const Color& b);
} // namespace tools
