#pragma once

// For tests that play on the program's own configuration and generated data
// in the source tree ($OMBREL_SOURCE_DIR, set by CTest): the dedicated
// server's settings files and the class registrars a program links whole
// (the working folder that links the data: end_to_end::linkProgramData).

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "objects/GameObject.h"
#include "GlobalParameters.h"
#include "objects/RigidBody.h"
#include "tanks/Tank.h"
#include "dyn_class_loading/ClassLoader.h"
#include "KeepRegisteredClass.h"
#include "rules/GameLogicServerDeathmatch.h"
#include "rules/GameLogicServerTeamDeathmatch.h"
#include "weapons/BoostServer.h"
#include "weapons/InstantHitWeaponServer.h"
#include "weapons/MissileLauncherServer.h"
#include "weapons/TankCannonServer.h"
#include "weapons/ShieldServer.h"
#include "weapons/TankMineDispenserServer.h"
#include "weapons/WeaponSystem.h"

namespace program_data
{

// The settings files the dedicated server loads, in its order, from the folder.
inline ::testing::AssertionResult loadServerParameters(const std::filesystem::path& folder)
{
    GlobalParameters& p = GlobalParameters::instance();
    for (const char* file :
         {"config_common.xml", "config_server.xml", "data/config/teams.xml", "data/config/weapon_systems.xml",
          "data/config/tanks.xml", "data/config/upgrade_system.xml"})
        if (!p.loadParameters((folder / file).string()))
            return ::testing::AssertionFailure() << "cannot load " << file;
    return ::testing::AssertionSuccess();
}

// Referring to the server halves of the weapons keeps their registrars in a
// test program that links the game's library rather than a whole program.
inline bool keepServerWeapons()
{
    for (const std::string& type :
         {TankCannonServer().getType(), InstantHitWeaponServer().getType(), MissileLauncherServer().getType(),
          TankMineDispenserServer().getType(), BoostServer().getType(), ShieldServer().getType()})
        if (type.empty())
            return false;
    return true;
}

// The client halves of the weapons as plain weapon systems: a scripted
// client only shows what the server's weapons do and fires nothing itself.
inline void registerClientWeaponStandIns()
{
    auto& weapons = dyn_class_loading::ClassLoader<WeaponSystem>::instance();
    for (const char* base : {"WeaponSystem", "TankCannon", "InstantHitWeapon", "MissileLauncher",
                             "TankMineDispenser", "Shield", "Boost"})
        if (!weapons.isRegistered(std::string(base) + "Client"))
            weapons.registerClass(std::string(base) + "Client", [] { return new WeaponSystem(); });
}

// Makes the top of the source tree the working folder, as the programs run,
// keeping the old one in previous; the generated file must exist there.
inline void enterSourceTree(std::filesystem::path& previous, const std::string& generated_file)
{
    const char* source = std::getenv("OMBREL_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "run through ctest";
    previous = std::filesystem::current_path();
    std::filesystem::current_path(source);
    ASSERT_TRUE(std::filesystem::exists(generated_file)) << "build the target generated_data first";
}

// The dedicated server's settings (from the working folder) and its weapon
// and deathmatch mode classes kept in the test program.
inline void useServerProgramSettings()
{
    ASSERT_TRUE(loadServerParameters("."));
    ASSERT_TRUE(keepServerWeapons());
    keepRegisteredClass<GameLogicServerDeathmatch>();
    keepRegisteredClass<GameLogicServerTeamDeathmatch>();
}

// What a scripted client's stand-in game mode does with each new body, as
// the client's own modes do: the server's collision categories (static
// bodies 0, the rest 1) and the tanks' wheel category.
inline RigidBody* prepareClientBody(GameObject* object)
{
    auto* body = dynamic_cast<RigidBody*>(object);
    if (!body)
        return nullptr;
    body->setCollisionCategory(body->isStatic() ? 0 : 1, true);
    if (auto* tank = dynamic_cast<Tank*>(body))
        tank->updateWheelGeoms(4);
    return body;
}

} // namespace program_data
