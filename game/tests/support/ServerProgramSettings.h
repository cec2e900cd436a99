#pragma once

// For tests that run a shipped level from the source tree (the working folder
// already there): the settings files the dedicated server loads, in its
// order, and the server's weapon and mode classes kept in the test program.

#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "GlobalParameters.h"
#include "rules/GameLogicServerDeathmatch.h"
#include "rules/GameLogicServerTeamDeathmatch.h"
#include "weapons/InstantHitWeaponServer.h"
#include "weapons/MissileLauncherServer.h"
#include "weapons/TankCannonServer.h"
#include "weapons/TankMineDispenserServer.h"

namespace shipped_level
{

inline void useServerProgramSettings()
{
    GlobalParameters& p = GlobalParameters::instance();
    for (const char* file :
         {"config_common.xml", "config_server.xml", "data/config/teams.xml", "data/config/weapon_systems.xml",
          "data/config/tanks.xml", "data/config/upgrade_system.xml"})
        ASSERT_TRUE(p.loadParameters(file)) << file;
    // Referring to the classes keeps their registrars in the test program.
    for (const std::string& type : {TankCannonServer().getType(), InstantHitWeaponServer().getType(),
                                    MissileLauncherServer().getType(), TankMineDispenserServer().getType()})
        ASSERT_FALSE(type.empty());
    ASSERT_NE(typeid(GameLogicServerDeathmatch).name(), nullptr);
    ASSERT_NE(typeid(GameLogicServerTeamDeathmatch).name(), nullptr);
}

} // namespace shipped_level
