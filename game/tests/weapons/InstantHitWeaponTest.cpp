/*
 * Checks what the ray of an instant-hit weapon meets and what a shot then does to the target. The
 * fixture writes two box models and puts bodies made from them into the game state. The
 * table-driven test builds a fresh scene per case, casts the ray on its own to inspect the hit,
 * and fires only in the server cases to check damage and reports. A last test fires from a tank
 * that has no owner.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "WeaponTestSupport.h"
#include "physics/OdeBoxGeom.h"
#include "physics/OdeSimulator.h"
#include "weapons/InstantHitWeaponServer.h"

using namespace weapon_test;

namespace
{

class InstantHitWeaponTest : public WeaponFixture
{
protected:
    void SetUp() override
    {
        WeaponFixture::SetUp();
        writeText("data/models/wall.xml",
                  tank_test::rigidBody(true, tank_test::box("wall", Vector(6, 6, 1), 1.0f)));
        writeText("data/models/pool.xml",
                  tank_test::rigidBody(true, tank_test::box("pool", Vector(6, 6, 1), 1.0f)));
    }

    // The body gets its pose before the game state takes ownership of it. The returned pointer is
    // only borrowed, so the caller ends the body's life with scheduleForDeletion().
    RigidBody* place(const std::string& model, const std::string& class_name, float z)
    {
        std::unique_ptr<RigidBody> body =
            RigidBody::create(model, class_name, game_state_->getSimulator(), false);
        body->setTransform(at(0, 100, z));
        return static_cast<RigidBody*>(game_state_->addGameObject(std::move(body)));
    }
};

} // namespace

// The machine gun of a tank at z = 0 fires along -z at a tank 20 m away,
// with something else placed in between or not. The shooter's muzzle is
// 0.3 m ahead of its centre; the target's hull begins 2 m before its centre.
TEST_F(InstantHitWeaponTest, RayMeetsTheFirstSurfaceAlongIt)
{
    enum Between
    {
        NOTHING,
        HILL,  // a shape without object, as the terrain
        WALL,  // a static level object
        WATER, // a water volume
    };
    struct Case
    {
        const char* what;
        Between between;
        bool on_server;
        float target_z;
        // An empty string still counts as a hit, on a surface that belongs to no object; only
        // nullptr means the ray met nothing.
        const char* hit_type; // nullptr: nothing hit
        float distance;
        bool target_damaged; // by the server's shot
    };
    // Distances count from the muzzle at z = -0.3. The target's hull begins at -18, giving 17.7; a
    // box 1 m thick centred at -10 has its face at -9.5, giving 9.2. Without a hit the distance
    // reads 80, short of the last target's hull at -98.
    const Case cases[] = {
        {"a tank in range", NOTHING, true, -20.0f, "Tank", 17.7f, true},
        {"a tank behind a hill", HILL, true, -20.0f, "", 9.2f, false},
        {"a tank behind a static object", WALL, true, -20.0f, "RigidBody", 9.2f, false},
        {"the server shoots through water", WATER, true, -20.0f, "Tank", 17.7f, true},
        {"a client's ray stops at water", WATER, false, -20.0f, "Water", 9.2f, false},
        {"a tank out of range", NOTHING, true, -100.0f, nullptr, 80.0f, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The logic outlives each case, so earlier reports would spoil the count below.
        logic_->instant_hits.clear();
        Tank* shooter = makePlayerTank(1, at(0, 100, 0));
        // Raised to the height of the muzzle, 0.8 m above the shooter's centre.
        Tank* target = makePlayerTank(2, at(0, 100.8f, c.target_z));
        std::unique_ptr<physics::OdeGeom> hill;
        RigidBody* between = nullptr;
        if (c.between == HILL)
        {
            hill = physics::OdeBoxGeom(6.0f, 6.0f, 1.0f).clone();
            hill->setPosition(Vector(0, 100, -10));
            // The ray finds the bare shape through the simulator's static space, with no game
            // object behind it.
            hill->setSpace(game_state_->getSimulator()->getStaticSpace());
        }
        else if (c.between == WALL)
        {
            between = place("wall", "RigidBody", -10.0f);
        }
        else if (c.between == WATER)
        {
            between = place("pool", "Water", -10.0f);
        }

        auto* mg = arm<InstantHitWeaponServer>(shooter, "InstantHitWeaponServer", "mg");
        shooter->setLocation(c.on_server ? CL_SERVER : CL_CLIENT);
        mg->castRay(game_state_->getSimulator());
        EXPECT_EQ(mg->hasHit(), c.hit_type != nullptr);
        EXPECT_NEAR(mg->getHitDistance(), c.distance, 1e-3f);
        if (c.hit_type)
        {
            EXPECT_EQ(mg->getHitType(), c.hit_type);
        }
        const std::string type = c.hit_type ? c.hit_type : "";
        EXPECT_EQ(mg->getHitObject() == target, type == "Tank");
        EXPECT_EQ(between && mg->getHitObject() == between, between && type != "Tank" && !type.empty());
        EXPECT_EQ(mg->getHitOwner(), type == "Tank" ? player(2) : udpeer::UNASSIGNED);

        if (c.on_server)
        {
            // Read after castRay(), so the 4 points lost come from fire() alone.
            const std::uint32_t hp = target->getHitpoints();
            mg->fire(0.0f);
            EXPECT_EQ(target->getHitpoints(), c.target_damaged ? hp - 4 : hp);
            // A wall is reported too, though it takes no damage; the hill has no object to report.
            EXPECT_EQ(logic_->instant_hits.size(), mg->getHitObject() ? 1u : 0u);
        }

        // All cases share the same positions, so everything must be gone before the next one.
        weapons_.clear();
        hill.reset();
        shooter->scheduleForDeletion();
        target->scheduleForDeletion();
        if (between)
            between->scheduleForDeletion();
        deleteScheduled();
    }
}

TEST_F(InstantHitWeaponTest, TankWithoutOwnerShootsNothing)
{
    Tank* shooter = makePlayerTank(1, at(0, 100, 0));
    shooter->setOwner(udpeer::UNASSIGNED);
    // Placed as in the first case above, where the shot hits, so the missing owner makes the
    // difference.
    Tank* target = makePlayerTank(2, at(0, 100.8f, -20));
    auto* mg = arm<InstantHitWeaponServer>(shooter, "InstantHitWeaponServer", "mg");
    mg->fire(0.0f);
    EXPECT_TRUE(logic_->instant_hits.empty());
    EXPECT_EQ(target->getHitpoints(), target->getMaxHitpoints());
}
