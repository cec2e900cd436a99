#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logic/GameLogicServer.h"
#include "objects/GameObject.h"
#include "objects/GameObjectVisual.h"
#include "dyn_class_loading/ClassLoader.h"
#include "ProgramRegistry.h"
#include "weapons/WeaponSystem.h"

// This executable is linked as the dedicated server is and refers to none of
// the classes: what it finds registered is what the server can create.

TEST(ServerProgramRegistry, CreatesTheServerHalvesOfTheWeaponsByName)
{
    expectCreatedByName<WeaponSystem>({"WeaponSystemServer", "ShieldServer", "BoostServer"});
    EXPECT_EQ(registeredEndingWith<WeaponSystem>("Client"), std::vector<std::string>{})
        << "the server links no client halves";
}

TEST(ServerProgramRegistry, HoldsTheGameObjects)
{
    // Made by the game state from a level; here only their registration.
    expectRegistered<GameObject>({"GameObject", "RigidBody", "Water", "Tank"});
}

TEST(ServerProgramRegistry, HoldsTheSoccerModeAndItsBall)
{
    expectRegistered<GameLogicServer>({"GameLogicServerSoccer"});
    expectRegistered<GameObject>({"SoccerBall"});
}

TEST(ServerProgramRegistry, HoldsNoVisuals)
{
    // An empty visual registry is what keeps the server from making any.
    EXPECT_TRUE(dyn_class_loading::ClassLoader<GameObjectVisual>::instance().getRegisteredClasses().empty());
}
