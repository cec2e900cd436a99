/*
 * Builds the XML that describes a tank and its tuning values, and a fixture that turns it into a
 * tank that can be driven step by step. Small functions return text fragments that nest: variable
 * inside section or superSection, those inside parameterFile, and box and downRay inside
 * rigidBody. TankFixture writes the results to its folder before it creates the game state, and
 * makeTank then creates tanks from those files. The settings must stand before that, which the
 * fixture's member parameters_ sees to. The rules tests use the same functions for their own
 * files.
 */
#pragma once

// Shared fixture of the tank tests: the global settings a tank reads, a
// working folder with a tank model and a "tanks.xml" of known values, and a
// game state to drive in. The model loader caches descriptions by name for
// the whole process, so every model name always gets the same description.

#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "InTemporaryFolder.h"
#include "LogCapture.h"
#include "Matrix.h"
#include "objects/RigidBody.h"
#include "tanks/Tank.h"
#include "Vector.h"
#include "PhysicsTestParameters.h"
#include "physics/OdeModelLoader.h"
#include "physics/OdeRigidBody.h"

namespace tank_test
{

// Sets the physics values first and then what tanks read from the global settings. These are
// process-wide, so a test that changes one affects whatever reads it afterwards.
inline void setGlobalParameters()
{
    setPhysicsTestParameters();
    GlobalParameters& p = GlobalParameters::instance();
    p.set<float>("server.logic.tank_heal_start_val", 0.5f);
    p.set<float>("server.logic.tank_heal_increment", 10.0f);
    p.set<float>("server.logic.tank_heal_velocity_threshold", 0.5f);
    p.set<float>("boost.max_speed", 30.0f);
    p.set<float>("boost.static_mu_long_acc", 20.0f);
    // A weapon system without effect: it does no damage and does not heat up, so it cannot disturb
    // a test about driving or hitpoints.
    const char* weapon = "dummy_weapon_system";
    p.set<unsigned>(std::string(weapon) + ".max_ammo", 0);
    p.set<float>(std::string(weapon) + ".fire_dt", 1.0f);
    p.set<float>(std::string(weapon) + ".heating_per_shot", 0.0f);
    p.set<float>(std::string(weapon) + ".heating_per_sec", 0.0f);
    p.set<float>(std::string(weapon) + ".cooldown_per_sec", 1.0f);
    p.set<float>(std::string(weapon) + ".cooldown_time", 1.0f);
    p.set<unsigned>(std::string(weapon) + ".damage", 0);
}

// The base weapon keys of a skill's section: 0.1 s between uses, heating
// 0.5 per second of use, 5 s overheated.
inline void setSkillParameters(const std::string& section)
{
    // The section is given without a trailing dot, as the keys add it. Other values are set by
    // calling p.set after this function.
    GlobalParameters& p = GlobalParameters::instance();
    p.set<unsigned>(section + ".max_ammo", 0);
    p.set<float>(section + ".fire_dt", 0.1f);
    p.set<float>(section + ".heating_per_shot", 0.0f);
    p.set<float>(section + ".heating_per_sec", 0.5f);
    // Cooling is five times slower than heating: one second of use adds 0.5, which takes 5 s at
    // 0.1 per second to go away.
    p.set<float>(section + ".cooldown_per_sec", 0.1f);
    p.set<float>(section + ".cooldown_time", 5.0f);
    p.set<unsigned>(section + ".damage", 0);
}

// The values of the test "tanks.xml": key (without "tank.") -> (type, value).
using TankValues = std::map<std::string, std::pair<std::string, std::string>>;

// Returned by value, so a test can change or erase single entries of its copy and hand the result
// to writeTanks.
inline TankValues defaultTankValues()
{
    return {
        {"delta_max_speed", {"float", "10"}},
        {"delta_max_hitpoints", {"unsigned", "100"}},
        {"collision_damage_speed_threshold", {"float", "4"}},
        {"collision_min_damage", {"float", "0"}},
        {"collision_max_damage", {"float", "20"}},
        {"front_armor_factor", {"float", "0.8"}},
        {"front_armor_factor_ram", {"float", "0.5"}},
        {"rear_armor_factor", {"float", "1.3"}},
        {"ram_upgrade", {"bool", "0"}},
        {"heal_skill", {"bool", "0"}},
        {"steer_speed", {"float", "1.5"}},
        {"max_steer_angle", {"float", "0.5"}},
        {"steer_retreat_factor", {"float", "0.9"}},
        {"suspension_k", {"float", "40000"}},
        {"suspension_d", {"float", "5000"}},
        {"force_dependent_slip", {"float", "0.0002"}},
        {"static_mu_lat", {"float", "12"}},
        {"static_mu_lat_brake", {"float", "7"}},
        {"static_mu_long_acc", {"float", "9"}},
        {"static_mu_long_brake", {"float", "11"}},
        {"engine_brake_mu", {"float", "3"}},
        {"rolling_mu", {"float", "0.5"}},
        {"steer_factor", {"vector<float>", "[1;1;0;0]"}},
        {"wheel_driven", {"vector<bool>", "[1;1;1;1]"}},
        {"wheel_handbraked", {"vector<bool>", "[0;0;1;1]"}},
        {"aloft_ang_dampening", {"float", "0.5"}},
        {"aloft_lin_dampening", {"float", "50"}},
        {"drag_point_offset", {"float", "-1"}},
        {"turret_stabilization_threshold", {"float", "0.7"}},
        {"max_barrel_pitch", {"float", "0.35"}},
        {"min_barrel_pitch", {"float", "-0.3"}},
        {"max_yaw_speed", {"float", "2"}},
        {"max_barrel_yaw", {"float", "0"}},
        {"max_pitch_speed", {"float", "0.8"}},
        {"turret_stabilization_disable_time", {"float", "0.5"}},
        {"turret_proxy_interpolation_factor", {"float", "0.5"}},
        {"docking_pos", {"Vector", "[0;2;0.5]"}},
    };
}

// Type names such as vector<float> contain angle brackets, and XML does not allow a raw opening
// bracket inside an attribute value. Both brackets are replaced by their entities; other
// characters pass through unchanged.
inline std::string escapeType(const std::string& type)
{
    std::string out;
    for (char c : type)
        out += c == '<' ? std::string("&lt;") : c == '>' ? std::string("&gt;") : std::string(1, c);
    return out;
}

// Only the type is escaped. Name and value go in as they are and must contain no quotes,
// ampersands or opening angle brackets. The line ends with a newline, so results can simply be
// joined.
inline std::string variable(const std::string& name, const std::string& type, const std::string& value)
{
    return "      <variable name=\"" + name + "\" value=\"" + value + "\" type=\"" + escapeType(type) +
           "\" />\n";
}

// The map is walked in key order, so the file lists the variables alphabetically. The text in
// extra must be complete variable lines; it lands inside the section, after the values.
inline std::string section(const TankValues& values, const std::string& extra = "")
{
    std::string s = "    <section name=\"tank\">\n";
    for (const auto& entry : values)
        s += variable(entry.first, entry.second.first, entry.second.second);
    return s + extra + "    </section>\n";
}

// The named variant of the tank section. It takes ready variable lines, and an empty string gives
// a section that exists but sets nothing.
inline std::string superSection(const std::string& name, const std::string& variables)
{
    return "  <super_section name=\"" + name + "\">\n    <section name=\"tank\">\n" + variables +
           "    </section>\n  </super_section>\n";
}

// Wraps sections and super sections in the root element; the body must hold whole elements.
inline std::string parameterFile(const std::string& body)
{
    return "<?xml version=\"1.0\" ?>\n<parameters>\n" + body + "</parameters>\n";
}

// The value is a list in the same bracketed form as the other vectors, with entries separated by
// semicolons. The result fits the extra argument of section and writeTanks.
inline std::string weaponSlot(const std::string& value)
{
    return variable("weapon_slot", "vector<string>", value);
}

// A shape whose local z axis points down the hull's y axis: how a wheel ray
// is placed in a tank model.
inline std::string downRay(const std::string& name, const Vector& at, float length = 1.0f)
{
    // The matrix is a quarter turn about the x axis. Its third column, where local z goes, is 0,
    // -1, 0, so a ray of length 1 placed at height 0 ends at height -1.
    std::ostringstream s;
    s << "  <Shape name=\"" << name
      << "\" type=\"ray\" sensor=\"0\" mass_only=\"0\" bounciness=\"0\" mass=\"0\" friction=\"1\">\n"
      << "    <Dimensions length=\"" << length << "\" />\n"
      << "    <Transform _11=\"1\" _21=\"0\" _31=\"0\" _12=\"0\" _22=\"0\" _32=\"1\" _13=\"0\" _23=\"-1\" "
         "_33=\"0\""
      << " _14=\"" << at.x_ << "\" _24=\"" << at.y_ << "\" _34=\"" << at.z_ << "\" />\n"
      << "  </Shape>\n";
    return s.str();
}

// Sides are full lengths, not halves: a box of height 1 at the origin reaches from -0.5 to 0.5. To
// make a sensor the position has to be given too, as the flag comes last.
inline std::string box(const std::string& name, const Vector& sides, float mass, const Vector& at = Vector(),
                       bool sensor = false)
{
    std::ostringstream s;
    s << "  <Shape name=\"" << name << "\" type=\"box\" sensor=\"" << (sensor ? 1 : 0)
      << "\" mass_only=\"0\" bounciness=\"0\" mass=\"" << mass << "\" friction=\"1\">\n"
      << "    <Dimensions x=\"" << sides.x_ << "\" y=\"" << sides.y_ << "\" z=\"" << sides.z_ << "\" />\n"
      << "    <Transform _11=\"1\" _21=\"0\" _31=\"0\" _12=\"0\" _22=\"1\" _32=\"0\" _13=\"0\" _23=\"0\" "
         "_33=\"1\""
      << " _14=\"" << at.x_ << "\" _24=\"" << at.y_ << "\" _34=\"" << at.z_ << "\" />\n"
      << "  </Shape>\n";
    return s.str();
}

// The centre of gravity is fixed at the origin whatever the shapes are, so a model should place
// its heavy shapes around that point.
inline std::string rigidBody(bool is_static, const std::string& shapes)
{
    return std::string("<?xml version=\"1.0\" ?>\n<RigidBody>\n  <Static value=\"") +
           (is_static ? "1" : "0") + "\" />\n  <COG x=\"0\" y=\"0\" z=\"0\" />\n" + shapes + "</RigidBody>\n";
}

// The turret markers of a tank model: the turret 0.8 m above the hull's
// centre, the barrel 0.3 m ahead of it, the launcher 0.5 m to its left.
inline std::string turretMarkers()
{
    // Sensors of no mass, so they mark positions without adding weight to the hull. The barrel's z
    // of -0.3 shows that forward is negative z.
    return box("turret", Vector(0.1f, 0.1f, 0.1f), 0.0f, Vector(0, 0.8f, 0), true) +
           box("barrel", Vector(0.1f, 0.1f, 0.1f), 0.0f, Vector(0, 0.8f, -0.3f), true) +
           box("launcher", Vector(0.1f, 0.1f, 0.1f), 0.0f, Vector(-0.5f, 0.8f, 0), true);
}

// A 1000 kg hull, 3 x 1 x 4 m, with four wheel rays of 1 m at its corners,
// reaching 0.5 m below its floor.
inline std::string tankModel()
{
    // With forward along negative z, wheels 1 and 2 are the front pair and 3 and 4 the rear pair.
    // This order lines up with the per-wheel lists of defaultTankValues, where steer_factor is set
    // for the first two and wheel_handbraked for the last two.
    return rigidBody(
        false, box("hull", Vector(3, 1, 4), 1000.0f) + downRay("s_wheel1", Vector(-1.2f, 0, -1.6f)) +
                   downRay("s_wheel2", Vector(1.2f, 0, -1.6f)) + downRay("s_wheel3", Vector(-1.2f, 0, 1.6f)) +
                   downRay("s_wheel4", Vector(1.2f, 0, 1.6f)) + turretMarkers());
}

// Sets the parameters when constructed, so that later members find them.
struct TankParameters
{
    TankParameters() { setGlobalParameters(); }
};

class TankFixture : public InTemporaryFolder
{
protected:
    // Names the model file written in SetUp as well as the super section of the tank file; the
    // three must stay equal.
    static constexpr const char* MODEL = "testtank";

    // Files come before the game state, and the folder before the files. The ground is only
    // written here, not placed: a test that wants to stand on something calls addGround.
    void SetUp() override
    {
        InTemporaryFolder::SetUp();
        Tank::setTerrainData(nullptr);
        // The call returns a reference to a switch shared by all tanks. It is set here and again
        // in TearDown, so a test that turns it off does not affect the next.
        Tank::calcTirePhysics() = true;
        writeText("data/models/testtank.xml", tankModel());
        writeText("data/models/ground.xml", rigidBody(true, box("floor", Vector(400, 1, 400), 1.0f)));
        // The model's super section gives delta_max_speed 2 where the root section has 10, so a
        // test can tell the two sources apart.
        writeTanks(defaultTankValues(), superSection(MODEL, variable("delta_max_speed", "float", "2")));
        game_state_ = std::make_unique<GameState>();
    }

    // The game state goes first, and the tanks it owns with it, while the model descriptions and
    // the folder are still there.
    void TearDown() override
    {
        game_state_.reset();
        // The models of this test's folder are not the next test's.
        physics::OdeModelLoader::instance().forgetModels();
        Tank::setTerrainData(nullptr);
        Tank::calcTirePhysics() = true;
        InTemporaryFolder::TearDown();
    }

    // Writes the whole file anew. Text in extra becomes part of the root tank section, while
    // super_sections follow it as elements of their own.
    void writeTanks(const TankValues& root, const std::string& super_sections = "",
                    const std::string& extra = "")
    {
        writeText("data/config/tanks.xml", parameterFile(section(root, extra) + super_sections));
    }

    // A tank of the model, owned by the game state, at the pose.
    Tank* makeTank(const Matrix& pose = Matrix(), const std::string& model = MODEL, int location = CL_SERVER)
    {
        std::unique_ptr<RigidBody> body =
            RigidBody::create(model, "Tank", game_state_->getSimulator(), false);
        // The cast is unchecked and relies on the class name "Tank" passed to create. The plain
        // pointer has to be taken now, because body is empty once it has been moved.
        Tank* tank = static_cast<Tank*>(body.get());
        // Location and pose are set before the tank joins the game state, so it never appears
        // there with default ones.
        tank->setLocation(location);
        tank->setTransform(pose);
        game_state_->addGameObject(std::move(body));
        return tank;
    }

    void addGround()
    {
        std::unique_ptr<RigidBody> ground =
            RigidBody::create("ground", "RigidBody", game_state_->getSimulator(), false);
        Matrix pose;
        // The floor is 1 m thick, so lowering its centre by 0.5 puts its surface at height 0. A
        // level tank at y 1 then just touches it with the ends of its 1 m wheel rays.
        pose.setTranslation(Vector(0, -0.5f, 0));
        ground->setTransform(pose);
        game_state_->addGameObject(std::move(ground));
    }

    // Sixty steps make one second. Only the game state moves; tasks waiting in the Scheduler do
    // not run here.
    void step(unsigned count = 1)
    {
        for (unsigned i = 0; i < count; ++i)
            game_state_->frameMove(1.0f / 60.0f);
    }

    // A pose with a position only, for makeTank; the y given is the height of the hull's centre.
    static Matrix at(float x, float y, float z)
    {
        Matrix m;
        m.setTranslation(Vector(x, y, z));
        return m;
    }

    // Members are built in the order of declaration and before SetUp runs, so the settings stand
    // before the game state and before the members of derived fixtures.
    TankParameters parameters_;
    // Owns the tanks that makeTank returns as plain pointers; these are invalid after TearDown has
    // reset it.
    std::unique_ptr<GameState> game_state_;
};

} // namespace tank_test
