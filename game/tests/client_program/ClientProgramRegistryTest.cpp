#include <gtest/gtest.h>

#include "logic/GameLogicClient.h"
#include "logic/GameLogicServer.h"
#include "objects/GameObject.h"
#include "objects/GameObjectVisual.h"
#include "ProgramRegistry.h"
#include "weapons/WeaponSystem.h"

// This executable is linked as the client program is and refers to none of
// the classes: what it finds registered is what the client can create (the
// server's messages name the client halves).

TEST(ClientProgramRegistry, CreatesBothHalvesOfTheWeaponsByName)
{
    expectCreatedByName<WeaponSystem>({"WeaponSystemClient", "ShieldClient", "BoostClient"});
    expectCreatedByName<WeaponSystem>({"WeaponSystemServer", "ShieldServer", "BoostServer"});
}

TEST(ClientProgramRegistry, HoldsTheGameObjects)
{
    // Made by the game state from a level; here only their registration.
    expectRegistered<GameObject>({"GameObject", "RigidBody", "Water", "Tank"});
}

TEST(ClientProgramRegistry, HoldsTheSoccerModeAndItsBall)
{
    expectRegistered<GameLogicServer>({"GameLogicServerSoccer"});
    expectRegistered<GameObject>({"SoccerBall"});
}

TEST(ClientProgramRegistry, HoldsTheVisualsOfTheGameObjects)
{
    // The client reads every object's init values and asks for its type +
    // "Visual".
    expectRegistered<GameObjectVisual>({"GameObjectVisual", "RigidBodyVisual", "ControllableVisual",
                                        "TankVisual", "BallisticProjectileVisual", "MissileVisual",
                                        "TankMineVisual", "SoccerBallVisual", "WaterVisual", "BeaconVisual"});
}

TEST(ClientProgramRegistry, HoldsTheBeaconstrikeModeAndItsBeacons)
{
    expectRegistered<GameLogicClient>({"GameLogicClientBeaconstrike"});
    expectRegistered<GameObject>({"Beacon"});
}
