// What the shipped settings name for the beaconstrike client exists in the
// data tree that the build generates: the walls' textures, the beacons'
// minimap icons, the energy ray, the wall's shader pair, and the border's
// settings. Run in the source tree after the generated_data target.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ParameterManager.h"

namespace
{

TEST(ShippedBeaconDataTest, EveryFileTheSettingsNameIsThere)
{
    const char* source = std::getenv("OMBREL_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "run through ctest";
    const std::filesystem::path root(source);
    ParameterManager settings;
    ASSERT_TRUE(settings.loadParameters((root / "data/config/teams.xml").string()));
    ASSERT_TRUE(settings.loadParameters((root / "config_client.xml").string()));
    for (const char* team : {"team_attacker", "team_defender"})
    {
        SCOPED_TRACE(team);
        const std::string prefix(team);
        const std::filesystem::path textures = root / "data/textures";
        EXPECT_TRUE(
            std::filesystem::exists(textures / *settings.get<std::string>(prefix + ".boundary_tex_name")));
        for (const char* icon : {".minimap_icon_beacon", ".minimap_icon_beacon_inactive"})
            EXPECT_TRUE(
                std::filesystem::exists(textures / "hud/minimap" / *settings.get<std::string>(prefix + icon)))
                << icon;
    }
    EXPECT_TRUE(std::filesystem::exists(root / "data/models/energy_ray.ovm"));
    EXPECT_TRUE(std::filesystem::exists(root / "data/shaders/border.vert"));
    EXPECT_TRUE(std::filesystem::exists(root / "data/shaders/border.frag"));
    EXPECT_GT(*settings.get<float>("client.logic.update_boundary_fps"), 0.0f);
    EXPECT_GT(*settings.get<float>("client.border.height"), 0.0f);
    EXPECT_NO_THROW(settings.get<float>("client.border.border_pan_speed"));
    EXPECT_NO_THROW(settings.get<float>("client.border.connection_pan_speed"));
}

} // namespace
