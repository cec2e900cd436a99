#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <typeinfo>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "LogCapture.h"
#include "ProgramDataSupport.h"
#include "players/PlayerInput.h"
#include "replication/PuppetMasterServer.h"
#include "objects/RigidBody.h"
#include "Quaternion.h"
#include "Scheduler.h"
#include "ServerTestSupport.h"
#include "ShippedDeathmatchLevel.h"
#include "physics/OdeSimulator.h"
#include "dyn_class_loading/ClassLoader.h"
#include "rules/GameLogicServerDeathmatch.h"
#include "tanks/Tank.h"
#include "terrain/TerrainData.h"
#include "udpeer/Peer.h"
#include "weapons/BallisticProjectile.h"
#include "weapons/InstantHitWeaponServer.h"
#include "weapons/Missile.h"
#include "weapons/MissileLauncherServer.h"
#include "weapons/TankCannonServer.h"
#include "weapons/TankMine.h"
#include "weapons/TankMineDispenserServer.h"

namespace
{

udpeer::SystemAddress player(unsigned n) { return udpeer::SystemAddress(0x0100000Au + (n << 24), 4000 + n); }

// Tanks are placed by hand on the shipped level and fire their weapons
// through the rules.
class ServerLevelTest : public ShippedDeathmatchLevel
{
protected:
    float groundAt(float x, float z) const
    {
        float h = 0.0f;
        Vector normal;
        terrain_->getHeightAndNormal(x, z, h, normal);
        return h;
    }

    // A hornet of the player on the ground at (x, z), facing along the
    // direction (its -z axis), vulnerable.
    Tank* placeTank(unsigned n, float x, float z, const Vector& facing)
    {
        std::unique_ptr<RigidBody> body = logic_->createRigidBody("hornet", "Tank");
        Matrix pose;
        pose.loadOrientation(facing, Vector(0, 1, 0));
        pose.setTranslation(Vector(x, groundAt(x, z) + 1.2f, z));
        body->setTransform(pose);
        body->setOwner(player(n));
        auto* tank = static_cast<Tank*>(logic_->addWeaponObject(std::move(body)));
        tank->setInvincible(false);
        return tank;
    }

    void clearObjects()
    {
        for (const auto& entry : pm_->getGameState()->getGameObjects())
        {
            const std::string type = entry.second->getType();
            if (type == "Tank" || type == "BallisticProjectile" || type == "Missile" || type == "TankMine")
                entry.second->scheduleForDeletion();
        }
        step();
    }

    // The barrel's yaw and pitch toward the point, less its own, in the
    // hull's frame (radians).
    static void aimError(Tank* tank, const Vector& point, float& yaw, float& pitch)
    {
        const Matrix barrel = tank->getBarrelTransform();
        const Matrix body = tank->getTransform(false);
        float want_yaw, want_pitch, have_yaw, have_pitch;
        body.inverseTransformVector(point - barrel.getTranslation()).getYawPitch(want_yaw, want_pitch);
        body.inverseTransformVector(-barrel.getZ()).getYawPitch(have_yaw, have_pitch);
        yaw = std::remainder(want_yaw - have_yaw, 6.2831853f);
        pitch = want_pitch - have_pitch;
    }

    // Turns the turret and the barrel through the tank's aiming input until
    // the barrel points at the point, as a player aims.
    void aimAt(Tank* tank, const Vector& point)
    {
        // Which way each axis turns, found by trying.
        float yaw0, pitch0, yaw1, pitch1;
        aimError(tank, point, yaw0, pitch0);
        PlayerInput probe;
        probe.axis1_ = 0.3f;
        probe.axis2_ = 0.3f;
        tank->setPlayerInput(probe);
        step();
        aimError(tank, point, yaw1, pitch1);
        const float yaw_sign = yaw1 < yaw0 ? 1.0f : -1.0f;
        const float pitch_sign = pitch1 < pitch0 ? 1.0f : -1.0f;
        for (int i = 0; i < 600; ++i)
        {
            float yaw, pitch;
            aimError(tank, point, yaw, pitch);
            if (std::fabs(yaw) < 0.002f && std::fabs(pitch) < 0.002f)
                break;
            PlayerInput aim;
            aim.axis1_ = yaw_sign * std::clamp(yaw / DT, -1.5f, 1.5f);
            aim.axis2_ = pitch_sign * std::clamp(pitch / DT, -0.6f, 0.6f);
            tank->setPlayerInput(aim);
            step();
        }
        tank->setPlayerInput(PlayerInput());
    }

    // Whether the terrain rises at least the margin above the straight line
    // between the two points somewhere between them.
    bool terrainBlocks(const Vector& a, const Vector& b, float margin) const
    {
        for (float t = 0.1f; t < 0.9f; t += 0.01f)
        {
            const Vector p = a + (b - a) * t;
            if (groundAt(p.x_, p.z_) > p.y_ + margin)
                return true;
        }
        return false;
    }

    bool isLevel(float x, float z) const
    {
        float h = 0.0f;
        Vector normal;
        terrain_->getHeightAndNormal(x, z, h, normal);
        return normal.y_ > 0.98f;
    }

    // Two ground spots 50 to 70 m apart, both gently sloped, with a crest
    // rising well above the line between a tank's muzzle and the other
    // tank's hull: a tank behind a hill.
    bool findHill(Vector& shooter, Vector& target) const
    {
        for (float x = 40.0f; x < 470.0f; x += 6.0f)
            for (float z = 40.0f; z < 470.0f; z += 6.0f)
                for (float angle = 0.0f; angle < 6.28f; angle += 0.3927f)
                    for (float d = 50.0f; d <= 70.0f; d += 10.0f)
                    {
                        const Vector dir(std::sin(angle), 0, std::cos(angle));
                        const float tx = x + dir.x_ * d;
                        const float tz = z + dir.z_ * d;
                        if (tx < 40.0f || tx > 470.0f || tz < 40.0f || tz > 470.0f)
                            continue;
                        // The muzzle of a tank resting there, and the middle
                        // of the other's hull.
                        const Vector a(x, groundAt(x, z) + 1.3f, z);
                        const Vector b(tx, groundAt(tx, tz) + 0.5f, tz);
                        if (std::fabs(a.y_ - b.y_) < 2.0f && isLevel(x, z) && isLevel(tx, tz) &&
                            terrainBlocks(a, b, 1.5f))
                        {
                            shooter = a;
                            target = b;
                            return true;
                        }
                    }
        return false;
    }
};

} // namespace

// For each weapon: a tank on the flat middle fires once at a tank 12 m
// ahead, side-on, and takes the weapon's damage; a tank on the hills fires
// at one behind a crest, which takes none.
TEST_F(ServerLevelTest, EachWeaponHitsATankInRangeAndNotOneBehindAHill)
{
    Vector hill_shooter, hill_target;
    ASSERT_TRUE(findHill(hill_shooter, hill_target));

    struct Case
    {
        const char* class_name;
        const char* section;
        unsigned damage;
    };
    const GlobalParameters& p = GlobalParameters::instance();
    const Case cases[] = {
        {"TankCannonServer", "splash_cannon", *p.get<unsigned>("splash_cannon.damage")},
        {"InstantHitWeaponServer", "mg", *p.get<unsigned>("mg.damage")},
        {"InstantHitWeaponServer", "laser", *p.get<unsigned>("laser.damage")},
        {"InstantHitWeaponServer", "flamethrower", *p.get<unsigned>("flamethrower.damage")},
        {"MissileLauncherServer", "missile", *p.get<unsigned>("missile.damage")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.section);
        // In the open: the shooter looks along -z, the target stands across.
        Tank* shooter = placeTank(1, 236, 280, Vector(0, 0, -1));
        Tank* target = placeTank(2, 236, 268, Vector(1, 0, 0));
        Vector to_target = hill_target - hill_shooter;
        to_target.y_ = 0.0f;
        to_target.normalize();
        Tank* hill_shooter_tank = placeTank(3, hill_shooter.x_, hill_shooter.z_, to_target);
        Tank* hidden = placeTank(4, hill_target.x_, hill_target.z_, cross(to_target, Vector(0, 1, 0)));
        step(60); // settle on the wheels
        aimAt(shooter, target->getPosition());
        aimAt(hill_shooter_tank, hidden->getPosition());
        float yaw, pitch;
        aimError(hill_shooter_tank, hidden->getPosition(), yaw, pitch);
        ASSERT_LT(std::fabs(pitch), 0.01f) << "the hidden tank lies within the barrel's reach";

        std::vector<std::unique_ptr<WeaponSystem>> weapons;
        for (Tank* tank : {shooter, hill_shooter_tank})
        {
            weapons.emplace_back(
                dyn_class_loading::ClassLoader<WeaponSystem>::instance().create(c.class_name));
            weapons.back()->init(tank, c.section);
        }
        const std::uint32_t target_hp = target->getHitpoints();
        const std::uint32_t hidden_hp = hidden->getHitpoints();
        for (const auto& weapon : weapons)
            weapon->fire(0.0f);
        step(360); // shells and missiles fly

        EXPECT_EQ(target->getHitpoints(), target_hp - c.damage);
        EXPECT_EQ(hidden->getHitpoints(), hidden_hp);
        weapons.clear();
        clearObjects();
    }
}

TEST_F(ServerLevelTest, MineLaidUnderItsLayerDamagesTheNextTankOnIt)
{
    Tank* layer = placeTank(1, 256, 300, Vector(0, 0, -1));
    Tank* victim = placeTank(2, 256.3f, 314, Vector(0, 0, -1));
    step(60);
    std::unique_ptr<WeaponSystem> dispenser(
        dyn_class_loading::ClassLoader<WeaponSystem>::instance().create("TankMineDispenserServer"));
    dispenser->init(layer, "mine");
    dispenser->fire(0.0f);
    step(60);
    ASSERT_EQ(layer->getHitpoints(), layer->getMaxHitpoints()) << "laid under its own hull";
    TankMine* mine = nullptr;
    for (const auto& entry : pm_->getGameState()->getGameObjects())
        if (auto* m = dynamic_cast<TankMine*>(entry.second.get()))
            mine = m;
    ASSERT_NE(mine, nullptr);

    // The layer leaves; the other tank is put down onto the mine.
    Matrix away = layer->getTransform(false);
    away.setTranslation(away.getTranslation() + Vector(-30, 0, 0));
    layer->setTransform(away);
    for (int i = 0; i < 10 && !mine->isArmed(); ++i)
        step();
    ASSERT_TRUE(mine->isArmed());
    const std::uint32_t hp = victim->getHitpoints();
    Matrix onto = victim->getTransform(false);
    onto.setTranslation(mine->getPosition() + Vector(0.3f, 0.6f, 0));
    victim->setTransform(onto);
    step(3);
    EXPECT_EQ(victim->getHitpoints(), hp - *GlobalParameters::instance().get<unsigned>("mine.damage"));
}

// A tank never sleeps, yet a parked one must not cost every client a state
// per pass. One client on 127.0.0.1 hears a hornet's stream on the network
// time of the test: parked after settling it gets about one state per
// second, turning the turret or driving puts it back at every pass, and the
// client's copy (the last state read the way a client reads it, brought to
// the present) stays within the rest tolerances of the server's tank.
TEST_F(ServerLevelTest, ParkedTankIsSentAtTheReducedRateUntilItAimsOrDrives)
{
    std::uint32_t now_ms = 100000;
    RigidBody::setNetworkClock([&] { return now_ms; });
    struct ClockReset
    {
        ~ClockReset() { RigidBody::setNetworkClock(nullptr); }
    } clock_reset;
    const float interval =
        *GlobalParameters::instance().get<float>(PuppetMasterServer::PARKED_STATE_INTERVAL_KEY);
    ASSERT_EQ(interval, 1.0f) << "the counts below assume one state per second";

    std::vector<udpeer::SystemAddress> incoming;
    auto pump_server = [&] {
        while (udpeer::Packet* p = peer_.receive())
        {
            if (p->length > 0 && p->data[0] == udpeer::ID_NOTICE_NEW_INCOMING_CONNECTION)
                incoming.push_back(p->systemAddress);
            peer_.deallocatePacket(p);
        }
    };
    peer_.setMaximumIncomingConnections(8);
    server_test::TestClient client;
    client.connect(peer_.getInternalAddress().port, false);
    ASSERT_TRUE(nettest::pumpUntil([&] { return !incoming.empty(); },
                                   [&] {
                                       pump_server();
                                       client.pump();
                                   }));
    ASSERT_TRUE(pm_->addPlayer(incoming.back()));
    while (pm_->getPlayer(incoming.back())->getPendingReadies() > 0)
        pm_->onPlayerReady(incoming.back());

    Tank* tank = placeTank(1, 236, 280, Vector(0, 0, -1));
    // As the rules spawn it: the server's own tank, on its tyres.
    tank->setLocation(CL_SERVER);
    physics::OdeSimulator client_world("client");
    std::unique_ptr<RigidBody> copy_body = RigidBody::create("hornet", "Tank", &client_world, false);
    auto* copy = static_cast<Tank*>(copy_body.get());

    // One pass of the stream: the server steps 3 frames (60 per second, 20
    // states per second) and sends; the client reads what arrived.
    unsigned states = 0;
    bool copy_valid = false;
    auto pass = [&] {
        step(3);
        now_ms += 50;
        pm_->sendGameState();
        // Everything sent so far has arrived once the markers behind it have.
        ASSERT_TRUE(server_test::pumpPastMarkers(peer_, client, [&] {
            pump_server();
            client.pump();
        }));
        for (const auto& state : client.coreStates())
        {
            if (state->getObjectId() != tank->getId())
                continue;
            udpeer::BitStream stream(state->getState().getData(), state->getState().getNumberOfBytesUsed(),
                                     true);
            copy->readStateFromBitstream(stream, OST_CORE, state->getTime());
            copy_valid = true;
            ++states;
        }
        client.clear();
    };
    // Where the client's copy stands now, against the server's tank.
    auto expect_copy_close = [&](const char* phase) {
        ASSERT_TRUE(copy_valid) << phase;
        const Matrix server_pose = tank->getTransform(false);
        Matrix copy_pose = copy->getTransform(false);
        EXPECT_LE((copy_pose.getTranslation() - server_pose.getTranslation()).length(),
                  2.0f * RigidBody::REST_POSITION_TOLERANCE)
            << phase;
        Quaternion a, b;
        a.fromMatrix(server_pose);
        b.fromMatrix(copy_pose);
        EXPECT_LE((a - b.nearestTo(a)).length(), 2.0f * RigidBody::REST_ORIENTATION_TOLERANCE) << phase;
        float server_yaw, server_pitch, copy_yaw, copy_pitch;
        tank->getTurretAngles(server_yaw, server_pitch);
        copy->getTurretAngles(copy_yaw, copy_pitch);
        EXPECT_LE(std::fabs(std::remainder(server_yaw - copy_yaw, 6.2831853f)),
                  2.0f * Tank::REST_ANGLE_TOLERANCE)
            << phase;
        EXPECT_LE(std::fabs(tank->getSteerAngle() - copy->getSteerAngle()), 2.0f * Tank::REST_ANGLE_TOLERANCE)
            << phase;
    };

    for (int i = 0; i < 60; ++i) // settling, 3 s
        pass();
    ASSERT_GT(states, 0u);

    // Parked for 5 s: 100 passes, a state each second.
    states = 0;
    for (int i = 0; i < 100; ++i)
    {
        pass();
        expect_copy_close("parked");
    }
    EXPECT_GE(states, 4u);
    EXPECT_LE(states, 6u);

    // Turning the turret, then driving: every pass.
    PlayerInput aim;
    aim.axis1_ = 0.5f;
    tank->setPlayerInput(aim);
    states = 0;
    for (int i = 0; i < 40; ++i)
        pass();
    EXPECT_GE(states, 36u) << "the turret turns";
    PlayerInput drive;
    drive.accelerate_ = true;
    tank->setPlayerInput(drive);
    states = 0;
    for (int i = 0; i < 40; ++i)
        pass();
    EXPECT_GE(states, 36u) << "the tank drives";
    EXPECT_GT((tank->getPosition() - Vector(236, tank->getPosition().y_, 280)).length(), 1.0f);

    // Braked to a stop and parked again: the reduced rate returns, and the copy
    // holds where the tank stands.
    PlayerInput brake;
    brake.decelerate_ = true;
    tank->setPlayerInput(brake);
    for (int i = 0; i < 200 && tank->getLinearVel().length() > 0.5f; ++i)
        pass();
    tank->setPlayerInput(PlayerInput());
    for (int i = 0; i < 60; ++i)
        pass();
    states = 0;
    for (int i = 0; i < 60; ++i)
    {
        pass();
        expect_copy_close("parked again");
    }
    EXPECT_LE(states, 4u);
}
