#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Image>
#include <osgDB/ReadFile>

#include "ovm/Heightfield.h"

namespace
{

std::string sourceFile(const std::string& name)
{
    const char* source = std::getenv("OMBREL_SOURCE_DIR");
    return std::string(source ? source : ".") + "/" + name;
}

std::string dataFile(const std::string& name) { return sourceFile("data/textures/hud/" + name); }

osg::ref_ptr<osg::Image> readFlipped(const std::string& file)
{
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options("dds_flip");
    return osgDB::readRefImageFile(file, options.get());
}

// Pearson's correlation of two series.
double correlation(const std::vector<double>& a, const std::vector<double>& b)
{
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        ma += a[i] / double(a.size());
        mb += b[i] / double(b.size());
    }
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// The client reads DDS files flipped, as DDS rows run from the top, and TGA
// files by their own origin; the generated images must read upright both
// ways, or the HUD shows them upside down.
TEST(HudTextureDataTest, GeneratedImagesReadUprightInBothFormats)
{
    struct Case
    {
        const char* file;
        int x, top_y, bottom_y; // a texel that must be opaque near the top, and one clear near the bottom
    };
    const Case cases[] = {
        {"turret_hornet.dds", 32, 60, 3},
        {"minimap/tank_hornet.dds", 16, 28, 1},
        {"hit_marker.tga", 32, 26, 1},
    };
    for (const Case& c : cases)
    {
        osg::ref_ptr<osg::Image> image = readFlipped(dataFile(c.file));
        ASSERT_TRUE(image) << c.file << ": build the generated_data target";
        EXPECT_GT(image->getColor(c.x, c.top_y).a(), 0.5f) << c.file;
        EXPECT_LT(image->getColor(c.x, c.bottom_y).a(), 0.1f) << c.file;
    }
}

// A team's tank without its minimap icon shows as nothing on the team mates'
// minimaps, with an error every frame.
TEST(HudTextureDataTest, EveryTanksMinimapIconIsShipped)
{
    std::ifstream in(sourceFile("data/config/teams.xml"));
    std::stringstream text;
    text << in.rdbuf();
    const std::string teams = text.str();
    const std::string tank_name = "name=\"tank_name\" value=\"";
    std::set<std::string> tanks;
    for (std::size_t at = teams.find(tank_name); at != std::string::npos; at = teams.find(tank_name, at))
    {
        at += tank_name.size();
        tanks.insert(teams.substr(at, teams.find('"', at) - at));
    }
    EXPECT_GE(tanks.size(), 3u);
    for (const std::string& tank : tanks)
        EXPECT_TRUE(std::filesystem::exists(dataFile("minimap/tank_" + tank + ".dds"))) << tank;
}

// Each level's minimap image covers its terrain as the minimap's texture
// matrix reads it (u along world x, v = 1 at world z = 0, read flipped): its
// brightness rises with the ground, and less so when read the other way up
// (where the level is not its own mirror image).
TEST(HudTextureDataTest, EachLevelsMinimapImageFollowsItsTerrain)
{
    for (const char* level : {"training_ground", "crater", "soccer_pitch", "relay_ridge"})
    {
        const std::string folder = sourceFile(std::string("data/levels/") + level + "/");
        osg::ref_ptr<osg::Image> image = readFlipped(folder + "minimap.dds");
        ASSERT_TRUE(image) << level << ": build the generated_data target";
        EXPECT_EQ(image->s(), 256) << level;
        EXPECT_EQ(image->t(), 256) << level;
        // The server browser's preview is the same picture, the same way up.
        osg::ref_ptr<osg::Image> preview = osgDB::readRefImageFile(folder + "minimap.png");
        ASSERT_TRUE(preview) << level;
        ASSERT_EQ(preview->s(), image->s()) << level;
        ASSERT_EQ(preview->t(), image->t()) << level;
        float largest = 0.0f;
        for (int t = 0; t < image->t(); ++t)
            for (int s = 0; s < image->s(); ++s)
            {
                const osg::Vec4 d = preview->getColor(s, t) - image->getColor(s, t);
                largest = std::max({largest, std::fabs(d.r()), std::fabs(d.g()), std::fabs(d.b())});
            }
        EXPECT_LT(largest, 1.5f / 255.0f) << level;
        const ovm::Heightfield field = ovm::Heightfield::read(folder + "terrain.hm");
        if (field.max_height_ - field.min_height_ < 5.0f)
            continue; // a flat level has one colour
        const float extent = float(field.res_x_) * field.spacing_;
        std::vector<double> heights, mirrored, shown, shown_flipped;
        for (unsigned z = 0; z < field.res_z_; z += 4)
            for (unsigned x = 0; x < field.res_x_; x += 4)
            {
                heights.push_back(field.samples_[std::size_t(z) * field.res_x_ + x]);
                mirrored.push_back(field.samples_[std::size_t(field.res_z_ - 1 - z) * field.res_x_ + x]);
                const float u = (float(x) + 0.5f) * field.spacing_ / extent;
                const float v = 1.0f - (float(z) + 0.5f) * field.spacing_ / extent;
                const osg::Vec4 c = image->getColor(osg::Vec2(u, v));
                const osg::Vec4 f = image->getColor(osg::Vec2(u, 1.0f - v));
                shown.push_back(c.r() + c.g() + c.b());
                shown_flipped.push_back(f.r() + f.g() + f.b());
            }
        const double right = correlation(heights, shown);
        EXPECT_GT(right, 0.7) << level;
        // Only a level that differs from its mirror image tells the ways up
        // apart.
        if (correlation(heights, mirrored) < 0.8)
        {
            EXPECT_GT(right, correlation(heights, shown_flipped) + 0.05) << level;
        }
    }
}

// Ground under a level's water shows as water: the crater's pond lies in a
// hollow at (64, 64) on the plain outside the crater's wall.
TEST(HudTextureDataTest, TheCratersPondShowsAsWaterOnItsMinimap)
{
    const std::string folder = sourceFile("data/levels/crater/");
    osg::ref_ptr<osg::Image> image = readFlipped(folder + "minimap.dds");
    ASSERT_TRUE(image) << "build the generated_data target";
    const ovm::Heightfield field = ovm::Heightfield::read(folder + "terrain.hm");
    const float extent = float(field.res_x_) * field.spacing_;
    const auto at = [&](float x, float z) {
        return image->getColor(osg::Vec2(x / extent, 1.0f - z / extent));
    };
    const osg::Vec4 pond = at(64.0f, 64.0f);
    EXPECT_GT(pond.b(), pond.g() + 0.1f);
    EXPECT_GT(pond.b(), pond.r() + 0.2f);
    for (const auto& [x, z] : {std::pair{64.0f, 140.0f}, std::pair{140.0f, 64.0f}, std::pair{192.0f, 192.0f}})
    {
        const osg::Vec4 dry = at(x, z);
        EXPECT_GT(dry.g(), dry.b()) << x << ", " << z;
    }
}

} // namespace

// Applying the equipment sets the crosshair "crosshair_" + the primary
// weapon's item; a HUD without that element shows no crosshair at all.
TEST(HudTextureDataTest, EveryPrimaryWeaponHasItsCrosshairInEveryTankHud)
{
    auto read = [](const std::string& name) {
        std::ifstream in(sourceFile(name));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const std::string equipment = read("data/config/equipment.xml");
    const std::string item = "super_section name=\"primary_weapon";
    std::vector<std::string> weapons;
    for (std::size_t at = equipment.find(item); at != std::string::npos; at = equipment.find(item, at))
    {
        at += item.size() - std::string("primary_weapon").size();
        weapons.push_back(equipment.substr(at, equipment.find('"', at) - at));
    }
    EXPECT_EQ(weapons.size(), 4u);
    for (const char* hud_file : {"data/config/hud_tank.xml", "data/config/hud_tank_soccer.xml"})
    {
        const std::string hud = read(hud_file);
        ASSERT_FALSE(hud.empty()) << hud_file;
        for (const std::string& weapon : weapons)
        {
            EXPECT_NE(hud.find("<section name=\"hud.crosshair_" + weapon + "\">"), std::string::npos)
                << hud_file << " has no crosshair for " << weapon;
            EXPECT_TRUE(std::filesystem::exists(dataFile("crosshair_" + weapon + ".tga"))) << weapon;
        }
    }
}
