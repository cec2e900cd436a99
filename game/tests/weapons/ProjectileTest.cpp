/*
 * Checks how a ballistic shell chooses its hit, reports it, pushes the struck body and travels to
 * a client. Several tests hand the shell made-up contacts through handleCollision and then step
 * the world, which turns the stored hit into entries in the logic's projectile_hits list. The
 * cannon test instead lets a fired shell fly and collide by itself. That list keeps growing within
 * a test, so tests that loop over rounds clear it before each one.
 */
#include <cmath>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "WeaponTestSupport.h"
#include "physics/OdeBoxGeom.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "udpeer/BitStream.h"
#include "weapons/BallisticProjectile.h"
#include "weapons/TankCannonServer.h"

using namespace weapon_test;

namespace
{

// Writes the small models the tests need and builds shells, bodies and contacts from them. The
// helpers return raw pointers to objects owned by the logic or the game state, so a pointer is
// good only until its object has been deleted in a step.
class ProjectileTest : public WeaponFixture
{
protected:
    void SetUp() override
    {
        WeaponFixture::SetUp();
        // The expected numbers below rest on this ball: the radius of 0.5 enters the splash
        // distances and the mass of 10 the reduced mass. It is not static, so impulses can move
        // it.
        writeText(
            "data/models/ball.xml",
            "<?xml version=\"1.0\" ?>\n<RigidBody>\n  <Static value=\"0\" />\n"
            "  <COG x=\"0\" y=\"0\" z=\"0\" />\n"
            "  <Shape name=\"ball\" type=\"sphere\" sensor=\"0\" mass_only=\"0\" bounciness=\"0\" "
            "mass=\"10\" friction=\"1\">\n    <Dimensions radius=\"0.5\" />\n  </Shape>\n</RigidBody>\n");
        // Static, which lets it serve both as cover from a fired shell and as the target that an
        // impulse must leave at rest.
        writeText("data/models/wall.xml",
                  tank_test::rigidBody(true, tank_test::box("wall", Vector(6, 4, 1), 1.0f)));
        writeText("data/models/pool.xml",
                  tank_test::rigidBody(true, tank_test::box("pool", Vector(4, 1, 4), 1.0f)));
    }

    // Builds a shell the way the tests need it without firing a weapon: section, owner and
    // collision callback are set before it joins the world. With the default pose it sits at the
    // origin, with no velocity set here.
    BallisticProjectile* makeShell(std::uint16_t owner, const std::string& section = "cannon",
                                   const Matrix& pose = Matrix())
    {
        std::unique_ptr<RigidBody> body = logic_->createRigidBody("projectile", "BallisticProjectile");
        // The plain pointer is taken before the body is moved into the logic, because the
        // unique_ptr is empty afterwards.
        auto* shell = static_cast<BallisticProjectile*>(body.get());
        shell->setSection(section);
        shell->setOwner(player(owner));
        shell->installCollisionCallback();
        shell->setTransform(pose);
        logic_->addWeaponObject(std::move(body));
        return shell;
    }

    // An owner of 0 means that no owner is set, so player number 0 cannot be given here.
    RigidBody* makeBody(const std::string& model, const std::string& class_name, const Vector& at,
                        std::uint16_t owner = 0)
    {
        std::unique_ptr<RigidBody> body =
            RigidBody::create(model, class_name, game_state_->getSimulator(), false);
        // The parameter named at hides the fixture's function of that name, hence the call through
        // this.
        body->setTransform(this->at(at.x_, at.y_, at.z_));
        if (owner)
            body->setOwner(player(owner));
        return static_cast<RigidBody*>(game_state_->addGameObject(std::move(body)));
    }

    // Builds a contact between the shell's first shape and another one. In these tests depth is
    // the distance along the swept path, so a smaller value is a nearer contact. The normal points
    // up unless a test calls applyImpactImpulse directly with its own.
    static physics::CollisionInfo contact(Projectile* shell, physics::OdeGeom* other, float depth,
                                          const Vector& pos = Vector(), int type = physics::COLLISION_START)
    {
        physics::CollisionInfo info;
        info.geom1 = shell->getTarget()->getGeoms()[0].get();
        info.geom2 = other;
        info.depth = depth;
        info.pos = pos;
        info.normal = Vector(0, 1, 0);
        info.type = type;
        return info;
    }

    // The first shape stands for the whole body, so the body must have at least one.
    static physics::OdeGeom* geomOf(RigidBody* body) { return body->getTarget()->getGeoms()[0].get(); }
};

} // namespace

// Which contact along the swept path becomes the hit: a sequence of contacts
// within one step, with the hit kept after each.
TEST_F(ProjectileTest, NearestContactAlongThePathIsTheHit)
{
    // The shell below is made for player 1 as well; this shared owner is what marks the tank as
    // the shooter's own.
    Tank* own = makePlayerTank(1, at(0, 1, 0));
    Tank* other = makePlayerTank(2, at(10, 1, 0));
    RigidBody* wall = makeBody("wall", "RigidBody", Vector(20, 2, 0));
    physics::OdeBoxGeom terrain(1, 1, 1); // a shape without object, as the terrain's
    BallisticProjectile* shell = makeShell(1);

    struct Case
    {
        const char* what;
        physics::OdeGeom* other;
        float depth;
        int type;
        std::uint16_t expected_id; // after the contact
        float expected_depth;
    };
    // This id is expected both for no hit and for a hit on terrain, which has no object. The depth
    // tells them apart: 0 before there is a hit, 0.5 once the terrain is stored.
    const std::uint16_t none = INVALID_GAMEOBJECT_ID;
    // The order of the rows matters, since each starts from the hit the previous one left. The
    // stored depth goes 0, 0, 0.5, 0.5, 0.3, 0.3, 0.1, 0.05: it changes only when a new contact is
    // nearer.
    const Case cases[] = {
        {"a continuing contact is no new hit", geomOf(other), 0.7f, physics::COLLISION_CONTINUE, none, 0.0f},
        {"the shooter's own tank is passed", geomOf(own), 0.2f, physics::COLLISION_START, none, 0.0f},
        {"terrain first", &terrain, 0.5f, physics::COLLISION_START, none, 0.5f},
        {"a tank behind the terrain stays shielded", geomOf(other), 0.9f, physics::COLLISION_START, none,
         0.5f},
        {"a nearer tank replaces the terrain", geomOf(other), 0.3f, physics::COLLISION_START, other->getId(),
         0.3f},
        {"a farther static object does not", geomOf(wall), 0.4f, physics::COLLISION_START, other->getId(),
         0.3f},
        {"a nearer static object does", geomOf(wall), 0.1f, physics::COLLISION_START, wall->getId(), 0.1f},
        {"nearer terrain does too", &terrain, 0.05f, physics::COLLISION_START, none, 0.05f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(shell->handleCollision(contact(shell, c.other, c.depth, Vector(), c.type)).otherBody());
        EXPECT_EQ(shell->getHitObjectId(), c.expected_id);
        EXPECT_FLOAT_EQ(shell->getHitInfo().depth, c.expected_depth);
    }
    // No step has run, so the stored hit is still unreported. This delay is what lets a nearer
    // contact replace a farther one.
    EXPECT_TRUE(logic_->projectile_hits.empty());
}

TEST_F(ProjectileTest, ContactOfDepthZeroDoesNotExplode)
{
    Tank* other = makePlayerTank(2, at(10, 1, 0));
    BallisticProjectile* shell = makeShell(1, "cannon", at(0, 50, 0));
    // A starting contact with another player's tank would normally count; only the depth of 0 sets
    // this one apart.
    shell->handleCollision(contact(shell, geomOf(other), 0.0f));
    step(2);
    EXPECT_TRUE(logic_->projectile_hits.empty());
    EXPECT_FALSE(shell->isScheduledForDeletion());
}

TEST_F(ProjectileTest, WaterIsReportedOnceAtOnceAndLaterHitsAreNotShown)
{
    RigidBody* pool = makeBody("pool", "Water", Vector(0, -20, 0));
    Tank* other = makePlayerTank(2, at(10, 1, 0));
    BallisticProjectile* shell = makeShell(1, "cannon", at(0, 50, 0));

    // No step follows before the check: unlike a hit on a tank, water is reported from within
    // handleCollision.
    shell->handleCollision(contact(shell, geomOf(pool), 0.4f));
    ASSERT_EQ(logic_->projectile_hits.size(), 1u);
    EXPECT_EQ(logic_->projectile_hits[0].target_id, pool->getId());
    EXPECT_EQ(logic_->projectile_hits[0].factor, 1.0f);
    EXPECT_TRUE(logic_->projectile_hits[0].send_hit);
    EXPECT_FALSE(shell->hasHit()) << "the shell flies on";
    shell->handleCollision(contact(shell, geomOf(pool), 0.4f, Vector(), physics::COLLISION_CONTINUE));
    EXPECT_EQ(logic_->projectile_hits.size(), 1u);

    // The tank hit is stored as usual and reported by the step, still with its target, but
    // send_hit is now false because the water was already shown.
    shell->handleCollision(contact(shell, geomOf(other), 0.6f));
    step();
    ASSERT_EQ(logic_->projectile_hits.size(), 2u);
    EXPECT_EQ(logic_->projectile_hits[1].target_id, other->getId());
    EXPECT_FALSE(logic_->projectile_hits[1].send_hit);
}

// The explosion's reports for a hit stored at the origin: a ball of radius
// 0.5 at each listed distance from it.
TEST_F(ProjectileTest, SplashReportsOneGradedHitPerObject)
{
    struct Case
    {
        const char* section;
        bool direct_on_ball; // the stored hit is on the first ball
        std::vector<float> distances;
        std::vector<float> factors; // of the reports after the direct one
    };
    // In the last row the ball's surface is 4.5 m from the point, outside the 4 m radius, so only
    // the direct report on the terrain remains.
    const Case cases[] = {
        // No splash: exactly one report, the direct hit.
        {"cannon", true, {0.0f, 1.0f}, {}},
        // A ball on the explosion point: factor 1 (limited); 2 m away: its
        // surface 1.5 m from the point, 2.5 of 4 m inside.
        {"splash", false, {0.0f, 2.0f}, {1.0f, 0.625f}},
        // The directly hit ball gets no splash report.
        {"splash", true, {0.0f, 2.0f}, {0.625f}},
        // Beyond the radius nothing.
        {"splash", false, {5.0f}, {}},
    };
    physics::OdeBoxGeom terrain(1, 1, 1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.section) + (c.direct_on_ball ? " direct" : " terrain"));
        logic_->projectile_hits.clear();
        std::vector<RigidBody*> balls;
        for (float d : c.distances)
            balls.push_back(makeBody("ball", "RigidBody", Vector(d, 100, 0)));
        // The shell hangs 100 m above the contact position, so the factors come out right only if
        // the explosion is centred on the stored contact and not on the shell.
        BallisticProjectile* shell = makeShell(1, c.section, at(0, 200, 0));
        shell->handleCollision(
            contact(shell, c.direct_on_ball ? geomOf(balls[0]) : &terrain, 0.5f, Vector(0, 100, 0)));
        step();

        ASSERT_EQ(logic_->projectile_hits.size(), 1 + c.factors.size());
        const ProjectileReport& direct = logic_->projectile_hits[0];
        EXPECT_EQ(direct.target_id, c.direct_on_ball ? balls[0]->getId() : INVALID_GAMEOBJECT_ID);
        EXPECT_EQ(direct.factor, 1.0f);
        EXPECT_TRUE(direct.send_hit);
        // Splash reports come in the order the spaces list their shapes.
        std::map<std::uint16_t, float> factors;
        // The map would merge two reports for one ball, but with the total already fixed another
        // ball would then be missing and fail the count below.
        for (std::size_t i = 1; i < logic_->projectile_hits.size(); ++i)
        {
            const ProjectileReport& splash = logic_->projectile_hits[i];
            factors[splash.target_id] = splash.factor;
            EXPECT_NE(splash.target_id, direct.target_id);
            // Splash reports carry the shell's own hit contact.
            EXPECT_EQ(splash.contact.pos, Vector(0, 100, 0));
        }
        // When the first ball is hit directly it has no entry in factors, so the expected values
        // start at the second ball: 0.625 belongs to balls[1].
        const std::size_t first = c.direct_on_ball ? 1 : 0;
        for (std::size_t i = 0; i < c.factors.size(); ++i)
        {
            ASSERT_EQ(factors.count(balls[first + i]->getId()), 1u) << i;
            EXPECT_NEAR(factors[balls[first + i]->getId()], c.factors[i], 1e-3f) << i;
        }
        EXPECT_TRUE(shell->isScheduledForDeletion());
        // The balls must be gone before the next round places new ones at the same spots, where
        // old ones would add reports. The step carries out the deletion.
        for (RigidBody* ball : balls)
            ball->scheduleForDeletion();
        step();
    }
}

TEST_F(ProjectileTest, ImpactPushesByTheReducedMass)
{
    RigidBody* ball = makeBody("ball", "RigidBody", Vector(0, 100, 0));
    RigidBody* wall = makeBody("wall", "RigidBody", Vector(20, 2, 0));
    BallisticProjectile* shell = makeShell(1, "cannon", at(0, 200, 0));
    shell->setLinearVel(Vector(0, 0, -30));
    // 10 kg ball, 20 kg shell: reduced mass 20/3 kg.
    const float k = 10.0f * 20.0f / 30.0f;

    struct Case
    {
        const char* what;
        float factor;
        Vector normal;
        Vector expected_impulse;
    };
    // For the slanted face, flight (0, 0, -1) less normal (0, -1, 0) gives (0, 1, -1), of length
    // sqrt(2). The impulse is 30 * 6.67 = 200, so about 141 goes to each axis. The splash row
    // expects 10 * 6.67 * 0.5, about 33, upwards.
    const Case cases[] = {
        // Direct: along the shell's flight turned away from the normal, with
        // the shell's speed.
        {"direct", 1.0f, Vector(0, 0, 0), Vector(0, 0, -30.0f * k)},
        {"direct off a slanted face", 1.0f, Vector(0, -1, 0),
         Vector(0, 1, -1) * (30.0f * k / std::sqrt(2.0f))},
        // Splash: away from the explosion point (1 m below the ball) with
        // splash_impulse 10 times the factor.
        {"splash", 0.5f, Vector(0, 1, 0), Vector(0, 10.0f * k * 0.5f, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ball->setLinearVel(Vector(0, 0, 0));
        ball->setAngularVel(Vector(0, 0, 0));
        // Set anew for each case, because the simulator also moves the shell and its speed enters
        // the direct impulse.
        shell->setLinearVel(Vector(0, 0, -30));
        const Vector at_point =
            c.factor == 1.0f ? ball->getPosition() : ball->getPosition() - Vector(0, 1, 0);
        shell->applyImpactImpulse(ball, c.factor, at_point, c.normal, 1.0f);
        // Read after the impulse is applied: it turns into velocity only in frameMove, so the
        // difference across that call holds all of it.
        const Vector before = ball->getLinearVel();
        physics::OdeSimulator* simulator = game_state_->getSimulator();
        ball->getTarget()->addForce(Vector(0, 9.81f * 10.0f, 0)); // cancels gravity for this step
        simulator->frameMove(DT);
        // Change of velocity times the ball's 10 kg. The direct case gives -20 m/s, hence -200.
        const Vector impulse = (ball->getLinearVel() - before) * 10.0f;
        EXPECT_NEAR(impulse.x_, c.expected_impulse.x_, 0.05f);
        EXPECT_NEAR(impulse.y_, c.expected_impulse.y_, 0.05f);
        EXPECT_NEAR(impulse.z_, c.expected_impulse.z_, 0.05f);
    }

    // A static target is never pushed; scale 0.1 (a soccer shell on a tank)
    // gives a tenth.
    shell->applyImpactImpulse(wall, 1.0f, wall->getPosition(), Vector(), 1.0f);
    EXPECT_EQ(wall->getLinearVel(), Vector(0, 0, 0));
    ball->setLinearVel(Vector(0, 0, 0));
    shell->setLinearVel(Vector(0, 0, -30));
    shell->applyImpactImpulse(ball, 1.0f, ball->getPosition(), Vector(), 0.1f);
    ball->getTarget()->addForce(Vector(0, 9.81f * 10.0f, 0));
    game_state_->getSimulator()->frameMove(DT);
    // The ball started at rest, so its velocity times 10 kg is the impulse itself: a tenth of 30 *
    // k.
    EXPECT_NEAR(ball->getLinearVel().z_ * 10.0f, -3.0f * k, 0.05f);
}

// A cannon on the ground plate fires along -z: the tank in range takes the
// shell's damage; the same tank behind a wall takes none, the wall is hit.
TEST_F(ProjectileTest, CannonHitsTheTankInRangeAndNotOneBehindCover)
{
    addGround();
    for (bool covered : {false, true})
    {
        SCOPED_TRACE(covered ? "behind a wall" : "in the open");
        logic_->projectile_hits.clear();
        // The covered round is set up 50 m to the side, since the tanks of the first round are not
        // removed here.
        Tank* shooter = makePlayerTank(1, at(covered ? 50.0f : 0.0f, 1, 0));
        Tank* target = makePlayerTank(2, at(shooter->getPosition().x_, 1, -15));
        RigidBody* wall =
            covered ? makeBody("wall", "RigidBody", Vector(shooter->getPosition().x_, 2, -7)) : nullptr;
        step(30); // settle on the wheels
        // Taken after settling, so that the recoil is measured against whatever motion is left on
        // the wheels.
        const Vector rest = shooter->getLinearVel();
        TankCannonServer* cannon = arm<TankCannonServer>(shooter, "TankCannonServer", "cannon");
        const std::uint32_t hp = target->getHitpoints();

        // The button is held for a single step, which yields exactly one shell.
        cannon->setFireButton(true);
        step();
        cannon->setFireButton(false);
        ASSERT_EQ(objectsOf<BallisticProjectile>().size(), 1u);
        // The recoil pushed the shooter backwards (+z).
        EXPECT_GT(shooter->getLinearVel().z_, rest.z_ + 0.1f);
        // Stops at the first report, or after 120 steps if the shell hits nothing, in which case
        // the assertion below fails.
        for (int i = 0; i < 120 && logic_->projectile_hits.empty(); ++i)
            step();

        ASSERT_EQ(logic_->projectile_hits.size(), 1u);
        if (covered)
        {
            EXPECT_EQ(logic_->projectile_hits[0].target_id, wall->getId());
            EXPECT_EQ(target->getHitpoints(), hp);
        }
        else
        {
            EXPECT_EQ(logic_->projectile_hits[0].target_id, target->getId());
            EXPECT_EQ(target->getHitpoints(), hp - 30);
        }
        // The shell outlives its report and is gone only after another step.
        step();
        EXPECT_TRUE(objectsOf<BallisticProjectile>().empty());
    }
}

TEST_F(ProjectileTest, ShellIsSentOnceWithItsSectionAndFliesOnTheClient)
{
    BallisticProjectile* shell = makeShell(3, "splash", at(5, 20, -3));
    shell->setLinearVel(Vector(0, 0, -40));
    udpeer::BitStream init;
    shell->writeInitValuesToBitstream(init);
    udpeer::BitStream update;
    shell->writeStateToBitstream(update, OST_CORE);
    EXPECT_EQ(update.getNumberOfBitsUsed(), 0u) << "no state updates for a shell";

    GameState client;
    // Created without the server's logic or a section, so what the checks below find must have
    // come through the stream.
    std::unique_ptr<GameObject> object = GameObject::create("projectile", "BallisticProjectile", false);
    auto* copy = static_cast<BallisticProjectile*>(object.get());
    copy->readInitValuesFromBitstream(init, &client, 1234);
    EXPECT_EQ(copy->getSection(), "splash");
    EXPECT_EQ(copy->getOwner(), player(3));
    EXPECT_NEAR((copy->getPosition() - Vector(5, 20, -3)).length(), 0.0f, 0.05f);
    EXPECT_NEAR(copy->getLinearVel().z_, -40.0f, 0.1f);
    ASSERT_NE(copy->getProxy(), nullptr);
    EXPECT_NEAR((copy->getProxy()->getPosition() - copy->getPosition()).length(), 0.0f, 1e-4f);

    // A truncated record is refused by name.
    udpeer::BitStream short_init;
    // Drops the last 8 bits, so that reading runs out of data near the end of the record.
    short_init.writeBits(init.getData(), init.getNumberOfBitsUsed() - 8, false);
    std::unique_ptr<GameObject> other = GameObject::create("projectile", "BallisticProjectile", false);
    EXPECT_THROW(other->readInitValuesFromBitstream(short_init, &client, 0), Exception);
}
