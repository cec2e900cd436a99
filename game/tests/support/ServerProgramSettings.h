#pragma once

// For tests that run a shipped level from the source tree: the working folder
// moved there, the settings files the dedicated server loads, in its order,
// and the server's weapon and mode classes kept in the test program.

#include <cstdlib>
#include <filesystem>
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
