/*
 * Checks what a mine does once laid: arming, going off, expiring, and being shown to some clients
 * and not to others. The touch tests put a mine far from everything and pass hand-made contacts to
 * handleCollision, so that one touch can be checked without a real collision; the dispenser test
 * uses real physics on a ground instead. Damage falls at the touch itself, while hit messages and
 * the mine's deletion come with later steps, and many checks depend on that order.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "WeaponTestSupport.h"
#include "physics/OdeBoxGeom.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "udpeer/BitStream.h"
#include "weapons/TankMine.h"
#include "weapons/TankMineDispenserServer.h"

using namespace weapon_test;

namespace
{

class TankMineTest : public WeaponFixture
{
protected:
    void SetUp() override
    {
        WeaponFixture::SetUp();
        writeText(
            "data/models/ball.xml",
            "<?xml version=\"1.0\" ?>\n<RigidBody>\n  <Static value=\"0\" />\n"
            "  <COG x=\"0\" y=\"0\" z=\"0\" />\n"
            "  <Shape name=\"ball\" type=\"sphere\" sensor=\"0\" mass_only=\"0\" bounciness=\"0\" "
            "mass=\"10\" friction=\"1\">\n    <Dimensions radius=\"0.5\" />\n  </Shape>\n</RigidBody>\n");
    }

    // A mine of player 1 high in the air, armed (no tank has touched it).
    TankMine* makeMine(float lifetime = 10.0f)
    {
        // logic_ becomes the owner below, so the raw pointer is kept for the test. It stays usable
        // until a step removes the mine from the game.
        std::unique_ptr<RigidBody> body = logic_->createRigidBody("mine", "TankMine");
        auto* mine = static_cast<TankMine*>(body.get());
        mine->setOwner(player(1));
        mine->setSection("mine");
        mine->setLifetime(lifetime);
        mine->installCollisionCallback();
        mine->setTransform(at(500, 500, 500));
        logic_->addWeaponObject(std::move(body));
        return mine;
    }

    // Builds the contact by hand, with the mine's first shape as geom1 and the other body's shape
    // as geom2. The default type is a new touch; COLLISION_CONTINUE is one that lasts.
    static physics::CollisionInfo contact(TankMine* mine, physics::OdeGeom* other,
                                          int type = physics::COLLISION_START)
    {
        physics::CollisionInfo info;
        info.geom1 = mine->getTarget()->getGeoms()[0].get();
        info.geom2 = other;
        info.pos = mine->getPosition();
        info.normal = Vector(0, 1, 0);
        info.depth = 0.01f;
        info.type = type;
        return info;
    }

    static physics::OdeGeom* hullOf(RigidBody* body) { return body->getTarget()->getGeoms()[0].get(); }
};

} // namespace

TEST_F(TankMineTest, WhatATouchDoes)
{
    struct Case
    {
        const char* what;
        int other; // 0 terrain, 1 a static object, 2 the layer's tank, 3 another tank, 4 a ball
        int type;
        bool goes_off;
        bool victim_is_tank;
    };
    const Case cases[] = {
        {"the terrain carries it", 0, physics::COLLISION_START, false, false},
        {"a static object carries it", 1, physics::COLLISION_START, false, false},
        {"its layer's tank", 2, physics::COLLISION_START, true, true},
        {"another tank", 3, physics::COLLISION_START, true, true},
        {"a ball", 4, physics::COLLISION_START, true, false},
        {"a continuing touch is no new one", 3, physics::COLLISION_CONTINUE, false, false},
    };
    writeText("data/models/slab.xml",
              tank_test::rigidBody(true, tank_test::box("slab", Vector(2, 1, 2), 1.0f)));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        logic_->hit_messages.clear();
        Tank* layer = makePlayerTank(1, at(0, 100, 0));
        Tank* other = makePlayerTank(2, at(20, 100, 0));
        std::unique_ptr<RigidBody> ball =
            RigidBody::create("ball", "RigidBody", game_state_->getSimulator(), false);
        std::unique_ptr<RigidBody> slab =
            RigidBody::create("slab", "RigidBody", game_state_->getSimulator(), false);
        std::unique_ptr<physics::OdeGeom> terrain = physics::OdeBoxGeom(1, 1, 1).clone();
        TankMine* mine = makeMine();
        // Without a touch the mine arms within two steps; an unarmed one would not go off, and the
        // cases would prove nothing.
        step(2);
        ASSERT_TRUE(mine->isArmed());

        // Null for the terrain, slab and ball. hullOf(tank) in the chain below is evaluated for
        // cases 2 and 3 alone, where tank is set.
        Tank* tank = c.other == 2 ? layer : c.other == 3 ? other : nullptr;
        physics::OdeGeom* geom = c.other == 0   ? terrain.get()
                                 : c.other == 1 ? hullOf(slab.get())
                                 : c.other == 4 ? hullOf(ball.get())
                                                : hullOf(tank);
        const Vector velocity = tank ? tank->getLinearVel() : Vector();
        const Vector touched_at = mine->getPosition();
        EXPECT_TRUE(mine->handleCollision(contact(mine, geom, c.type)).otherBody())
            << "it rests like any body";
        if (tank)
        {
            EXPECT_EQ(tank->getHitpoints(), c.goes_off ? 55u : 100u);
            if (c.goes_off)
            {
                ASSERT_EQ(tank->getAttackers().size(), 1u);
                // The layer is not listed as the attacker of his own tank, yet the hit message
                // below still names player 1 as attacker.
                EXPECT_EQ(tank->getAttackers()[0].attacker, tank == layer ? udpeer::UNASSIGNED : player(1));
                // 5000 N s up on the 1000 kg tank within one step.
                game_state_->getSimulator()->frameMove(DT);
                // 5000 N s / 1000 kg gives 5 m/s, less one step of gravity, 9.81 * DT. The
                // simulator was advanced by itself, without the game logic, which is why no
                // message exists yet below.
                EXPECT_NEAR(tank->getLinearVel().y_ - velocity.y_, 5.0f - 9.81f * DT, 0.05f);
            }
        }
        EXPECT_TRUE(logic_->hit_messages.empty()) << "reported after the step";
        step();
        ASSERT_EQ(logic_->hit_messages.size(), c.goes_off ? 1u : 0u);
        EXPECT_EQ(mine->isScheduledForDeletion(), c.goes_off);
        if (c.goes_off)
        {
            const HitMessage& m = logic_->hit_messages[0];
            EXPECT_EQ(m.attacker, player(1));
            EXPECT_EQ(m.victim, c.victim_is_tank ? tank->getOwner() : udpeer::UNASSIGNED);
            EXPECT_EQ(m.hit_kind, 3);
            EXPECT_EQ(m.target_kind, c.victim_is_tank ? 1 : 0);
            // The place of the touch, not where the mine has moved to by the time the message goes
            // out.
            EXPECT_EQ(m.position, touched_at);
        }
        EXPECT_TRUE(logic_->kills.empty());
        // Clears the objects that the logic holds before the next case; ball, slab and terrain go
        // with their unique_ptrs at the end of the scope.
        for (Tank* t : {layer, other})
            t->scheduleForDeletion();
        mine->scheduleForDeletion();
        deleteScheduled();
    }
}

TEST_F(TankMineTest, TwoTanksInOneStepBothTakeDamageAndTheMineGoesOnce)
{
    Tank* first = makePlayerTank(2, at(0, 100, 0));
    Tank* second = makePlayerTank(3, at(20, 100, 0));
    // Less than the 45 points a mine takes, so the tank dies and its hitpoints stop at 0 instead
    // of wrapping below it.
    second->setHitpoints(30, false);
    TankMine* mine = makeMine();
    step(2);
    mine->handleCollision(contact(mine, hullOf(first)));
    mine->handleCollision(contact(mine, hullOf(second)));
    // A second shape of the same tank is the same victim.
    mine->handleCollision(contact(mine, first->getTarget()->getGeoms()[1].get()));
    // Were the second shape counted again, this tank would be at 10 hitpoints, not 55, and there
    // would be a third message.
    EXPECT_EQ(first->getHitpoints(), 55u);
    EXPECT_EQ(second->getHitpoints(), 0u);
    step();
    ASSERT_EQ(logic_->hit_messages.size(), 2u);
    EXPECT_EQ(logic_->hit_messages[0].victim, player(2));
    EXPECT_EQ(logic_->hit_messages[1].victim, player(3));
    ASSERT_EQ(logic_->kills.size(), 1u);
    EXPECT_EQ(logic_->kills[0].kind, 6u);
    EXPECT_EQ(logic_->kills[0].tank, second);
    EXPECT_EQ(logic_->kills[0].killer, player(1));
    EXPECT_TRUE(mine->isScheduledForDeletion());
    step();
    EXPECT_TRUE(objectsOf<TankMine>().empty());
}

TEST_F(TankMineTest, ExpiresWithoutAMessage)
{
    for (float lifetime : {0.0f, -1.0f, 0.5f})
    {
        SCOPED_TRACE(lifetime);
        makeMine(lifetime);
        // A lifetime of 0 or less ends in the first step.
        if (lifetime > 0.0f)
        {
            // The 0.5 s mine is still there after 30 steps and gone after 32. The step(2) below
            // covers the removal too, which follows the marking for deletion by a step.
            step(30);
            EXPECT_EQ(objectsOf<TankMine>().size(), 1u);
        }
        step(2);
        EXPECT_TRUE(objectsOf<TankMine>().empty());
    }
    EXPECT_TRUE(logic_->hit_messages.empty());
    EXPECT_TRUE(objectsOf<TankMine>().empty());
}

// The dispenser lays the mine 0.7 m behind the tank's centre, inside its
// hull: it falls out of the hull without going off, and only a later touch
// of its layer sets it off.
TEST_F(TankMineTest, LaidUnderItsLayersHullItWaitsUntilTheTankHasLeft)
{
    addGround();
    Matrix pose;
    // Turned by 0.5 about axis 1, so that an offset along the world's z instead of the tank's own
    // would miss the position checked below.
    pose.loadCoordRotation(0.5f, 1);
    pose.setTranslation(Vector(10, 1, 5));
    Tank* layer = makePlayerTank(1, pose);
    logic_->teams[player(1)] = 4;
    step(30);
    auto* dispenser = arm<TankMineDispenserServer>(layer, "TankMineDispenserServer", "mine");
    // Taken before the shot as the pose both checks compare with. The mine should lie at centre +
    // z * 0.7 with the tank's heading, which makes the tank's +z its rear.
    const Matrix laid_from = layer->getTransform(false);
    dispenser->fire(0.0f);
    ASSERT_EQ(objectsOf<TankMine>().size(), 1u);
    TankMine* mine = objectsOf<TankMine>()[0];
    EXPECT_EQ(mine->getOwner(), player(1));
    EXPECT_EQ(mine->getTeamId(), 4);
    EXPECT_NEAR((mine->getPosition() - (laid_from.getTranslation() + laid_from.getZ() * 0.7f)).length(), 0.0f,
                1e-4f);
    EXPECT_NEAR((mine->getTransform(false).getZ() - laid_from.getZ()).length(), 0.0f, 1e-4f);

    step(60);
    EXPECT_EQ(layer->getHitpoints(), 100u);
    EXPECT_TRUE(logic_->hit_messages.empty());
    ASSERT_FALSE(mine->isScheduledForDeletion());

    // The tank leaves; the mine arms; the tank comes back onto it.
    Matrix away = layer->getTransform(false);
    away.setTranslation(away.getTranslation() + Vector(0, 0, 30));
    layer->setTransform(away);
    // Arming waits for a step without a touch, seen in the frame step after.
    for (int i = 0; i < 10 && !mine->isArmed(); ++i)
        step();
    EXPECT_TRUE(mine->isArmed());
    Matrix onto = layer->getTransform(false);
    // Low enough for the hull to touch the mine again. Now that it is armed, its own layer takes
    // the full 45 points.
    onto.setTranslation(mine->getPosition() + Vector(0, 0.4f, 0));
    layer->setTransform(onto);
    step(2);
    EXPECT_EQ(layer->getHitpoints(), 55u);
    ASSERT_EQ(logic_->hit_messages.size(), 1u);
    EXPECT_EQ(logic_->hit_messages[0].victim, player(1));
}

TEST_F(TankMineTest, ClientsSeeTheMinesOfTheirOwnerOrTeam)
{
    TankMine* own = makeMine();
    TankMine* others = makeMine();
    others->setOwner(player(2));
    TankMine* team_mine = makeMine();
    team_mine->setOwner(player(3));
    // Team 0 is a real team, distinct from NO_TEAM; own and others are given none.
    team_mine->setTeamId(0);

    struct Case
    {
        const char* what;
        bool by_team;
        std::uint8_t team;
        bool own_shown, others_shown, team_shown;
    };
    // The owner rule and the team rule do not mix: with team 0 visible, player 1's own mine is
    // hidden, and with NO_TEAM visible even the mines without a team stay hidden.
    const Case cases[] = {
        // Deathmatch: nobody has a team, so only one's own mines show.
        {"owner", false, 0, true, false, false},
        {"team 0", true, 0, false, false, true},
        {"team 1", true, 1, false, false, false},
        {"no team", true, TankMine::NO_TEAM, false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.by_team)
        {
            TankMine::setVisibleMineTeam(c.team);
            EXPECT_EQ(TankMine::getVisibleMineOwner(), udpeer::UNASSIGNED);
        }
        else
        {
            TankMine::setVisibleMineOwner(player(1));
            EXPECT_EQ(TankMine::getVisibleMineTeam(), TankMine::NO_TEAM);
        }
        EXPECT_EQ(own->isShownNormally(), c.own_shown);
        EXPECT_EQ(others->isShownNormally(), c.others_shown);
        EXPECT_EQ(team_mine->isShownNormally(), c.team_shown);
    }
    // The filter is static and outlives the test; NO_TEAM clears both the team and the owner.
    TankMine::setVisibleMineTeam(TankMine::NO_TEAM);

    // Owner and team travel in the initial values, so a client can apply the filter to a mine as
    // soon as it exists.
    udpeer::BitStream init;
    team_mine->writeInitValuesToBitstream(init);
    GameState client;
    std::unique_ptr<GameObject> object = GameObject::create("mine", "TankMine", false);
    object->readInitValuesFromBitstream(init, &client, 0);
    EXPECT_EQ(static_cast<TankMine*>(object.get())->getTeamId(), 0);
    EXPECT_EQ(object->getOwner(), player(3));
}
