// The shipped level with a pond ("crater") through the game server (a
// ShippedLevelServer) and a game client built the way the client program
// builds them: the client gets the level's water body where the level puts
// it; a tank on the plain over the water's hidden box stays dry, one in the
// pond is in water.

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "ProgramDataSupport.h"
#include "ShippedLevelServer.h"
#include "objects/Water.h"
#include "rules/GameCommands.h"
#include "rules/GameLogicServerDeathmatch.h"
#include "tanks/Tank.h"
#include "terrain/TerrainData.h"

using namespace game_command;

namespace
{

// Runs the real level on the server and adds a client only inside the test, after the server's
// water body has been found.
class CraterPondServerTest : public ShippedLevelServer
{
protected:
    // The order matters: program data and class registrations have to be in place before
    // startServer(), which loads the level and its game mode.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(enterProgramData("Wader"));
        ASSERT_TRUE(program_data::keepServerWeapons());
        program_data::keepRegisteredClass<GameLogicServerDeathmatch>();
        // The class loader is one instance for the whole process, so the registration is held in a
        // static and runs once, however many tests use the fixture.
        static const bool registered = [] {
            auto& logic = dyn_class_loading::ClassLoader<GameLogicClient>::instance();
            // Another test in the same process may have registered this name already, and that
            // registration is kept.
            if (!logic.isRegistered("GameLogicClientDeathmatch"))
                logic.registerClass("GameLogicClientDeathmatch",
                                    [] { return new ShippedLevelClientLogic(); });
            program_data::registerClientWeaponStandIns();
            return true;
        }();
        (void)registered;
        ASSERT_NO_FATAL_FAILURE(startServer("crater", "Deathmatch"));
    }

    // The client goes first, while the server it is connected to still exists. Resetting an empty
    // pointer does nothing, so this also holds when the test stopped early.
    void TearDown() override
    {
        client_.reset();
        ShippedLevelServer::TearDown();
    }

    // The tank put at rest on the ground at (x, z), facing +x.
    void putDown(Tank& tank, float x, float z)
    {
        float height = 0.0f;
        Vector normal;
        pm().getGameState()->getTerrainData()->getHeightAndNormal(x, z, height, normal);
        Matrix pose;
        // The three axes form a right-handed rotation with y up: X cross Y gives Z, here (0,0,-1)
        // x (0,1,0) = (1,0,0).
        pose.setX(Vector(0, 0, -1));
        pose.setY(Vector(0, 1, 0));
        pose.setZ(Vector(1, 0, 0));
        // The tank starts 1.2 above the terrain height at that point, so it does not begin inside
        // a slope or the pond's floor.
        pose.setTranslation(Vector(x, height + 1.2f, z));
        tank.setTransform(pose);
        // The same tank is moved from case to case, and without this it would take its old motion
        // along.
        tank.setLinearVel(Vector());
        tank.setAngularVel(Vector());
    }

    std::unique_ptr<end_to_end::Client> client_;
};

} // namespace

TEST_F(CraterPondServerTest, TheClientGetsThePondAndOnlyTanksInItAreInWater)
{
    const Water* pond = nullptr;
    for (const auto& [id, object] : pm().getGameState()->getGameObjects())
        if (const auto* water = dynamic_cast<const Water*>(object.get()))
            pond = water;
    ASSERT_NE(pond, nullptr) << "the server made no water body";
    const Vector surface = pond->getPosition();

    client_ = std::make_unique<end_to_end::Client>(clock_);
    ASSERT_TRUE(client_->connect(port()));
    ASSERT_TRUE(runUntil([&] { return client_->isLevelLoaded(); }, 10000));
    // The level being loaded does not mean that the water body has arrived, so this waits for it
    // separately. The client is asked with the server's object id, which has to be the same on
    // both sides.
    ASSERT_TRUE(runUntil([&] { return client_->body(pond->getId()) != nullptr; }, 5000)) << log_.text();
    RigidBody* mirrored = client_->body(pond->getId());
    EXPECT_EQ(mirrored->getType(), "Water");
    EXPECT_LT((mirrored->getPosition() - surface).length(), 0.01f);

    // The team is chosen before the respawn request, and the tank is then awaited on the server,
    // because both requests travel over the network.
    TeamChangeRequest team;
    team.team = 0;
    end_to_end::sendGameLogicRequest(*client_, GCC_TEAM_CHANGE, team);
    end_to_end::sendGameLogicRequest(*client_, GCC_RESPAWN, RespawnRequest());
    ASSERT_TRUE(runUntil([&] { return serverTank(*client_) != nullptr; }, 10000)) << log_.text();
    Tank* tank = serverTank(*client_);
    ASSERT_NE(tank->getTarget(), nullptr);

    struct Case
    {
        // All positions are relative to the pond's centre. The corner case lies 29 off on both
        // axes, about 41 away in a straight line, yet still over the box. The last case follows
        // the one in the pond, so it also shows that the water state is cleared again.
        const char* where;
        float x;
        float z;
        bool in_water;
    } cases[] = {
        {"the plain over a corner of the water's box", surface.x_ + 29.0f, surface.z_ - 29.0f, false},
        {"the plain over the box's edge", surface.x_ - 30.0f, surface.z_, false},
        {"the middle of the pond", surface.x_, surface.z_, true},
        {"the plain beyond the box", surface.x_ + 40.0f, surface.z_ + 10.0f, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.where);
        putDown(*tank, c.x, c.z);
        // Gives the tank time to drop and settle before its water state is read.
        run(1500);
        EXPECT_EQ(tank->getTarget()->isInWater(), c.in_water) << "tank at " << tank->getPosition();
    }

    EXPECT_FALSE(log_.contains("ERROR")) << log_.text();
}
