// The waypoint tool on the shipped level with a pond ("crater"): the water
// body is no obstacle on its footprint; only the cells where the water stands
// deeper than a tank fords are blocked. The pond lies on the plain outside
// the crater, which no start position of the level reaches, so the tool runs
// on a copy of the level with one more start beside the pond.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "InTemporaryFolder.h"
#include "LogCapture.h"
#include "bots/WaypointManagerServer.h"
#include "ovm/Heightfield.h"
#include "ovm/LevelData.h"

namespace
{

class LevelWaterGridTest : public InTemporaryFolder
{
protected:
    void SetUp() override
    {
        const char* source = std::getenv("OMBREL_SOURCE_DIR");
        ASSERT_NE(source, nullptr) << "run through ctest";
        const std::filesystem::path data = std::filesystem::path(source) / "data";
        ASSERT_TRUE(std::filesystem::exists(data / "levels/crater/terrain.hm"))
            << "build the target generated_data first";
        InTemporaryFolder::SetUp();
        std::filesystem::create_directories("data/levels/crater");
        std::filesystem::create_directory_symlink(data / "models", "data/models");
        std::filesystem::copy_file(data / "levels/crater/terrain.hm", "data/levels/crater/terrain.hm");
        std::ifstream in(data / "levels/crater/objects.xml", std::ios::binary);
        std::stringstream objects;
        objects << in.rdbuf();
        std::string text = objects.str();
        const std::size_t end = text.rfind("</level>");
        ASSERT_NE(end, std::string::npos);
        // On the plain 30 m east of the pond's middle, beyond its banks.
        text.insert(
            end, "    <Object name=\"start_pos\">\n"
                 "        <Transform _11=\"1\" _21=\"0\" _31=\"0\" _12=\"0\" _22=\"1\" _32=\"0\" _13=\"0\" "
                 "_23=\"0\" _33=\"1\" _14=\"94\" _24=\"20\" _34=\"64\" />\n"
                 "        <Properties><section name=\"logic\"><variable name=\"role\" value=\"start_pos\" "
                 "type=\"string\" /></section></Properties>\n    </Object>\n");
        writeText("data/levels/crater/objects.xml", text);
        const std::string command =
            std::string(MAKE_WAYPOINTS_BINARY) + " " + folder_.string() + " crater > tool.log 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << "make_waypoints failed, see " << (folder_ / "tool.log");
    }

    LogCapture log_;
};

TEST_F(LevelWaterGridTest, OnlyWaterDeeperThanATankFordsIsBlocked)
{
    ovm::LevelData level;
    level.load("crater");
    const ovm::ObjectInfo* water = nullptr;
    for (const ovm::ObjectInfo& object : level.getObjectInfo())
        if (object.name_ == "water")
            water = &object;
    ASSERT_NE(water, nullptr) << "the crater has no water body";
    const Vector pond = water->transform_.getTranslation();
    const float surface = pond.y_;

    const ovm::Heightfield terrain = ovm::Heightfield::read("data/levels/crater/terrain.hm");
    WaypointManagerServer grid;
    grid.load("crater");
    ASSERT_EQ(grid.getNumColumns(), terrain.res_x_ / 2);
    const float spacing = grid.getSpacing();

    // Within this of the level's edge the ground rises steeply to the rim.
    constexpr float RIM = 32.0f;
    unsigned deep = 0;
    unsigned shallow = 0;
    unsigned dry = 0;
    for (std::uint32_t c = 1; c + 1 < grid.getNumColumns(); ++c)
        for (std::uint32_t r = 1; r + 1 < grid.getNumRows(); ++r)
        {
            const float x = float(c) * spacing;
            const float z = float(r) * spacing;
            const float from_pond = std::hypot(x - pond.x_, z - pond.z_);
            // The water's square reaches 45 m from its middle at the corners;
            // a little beyond it the old obstacle circle of the box ended.
            if (from_pond > 50.0f)
                continue;
            const float ground = terrain.samples_[std::size_t(2 * r) * terrain.res_x_ + 2 * c];
            const float depth = surface - ground;
            SCOPED_TRACE("cell " + std::to_string(c) + "," + std::to_string(r) + " depth " +
                         std::to_string(depth));
            const bool blocked = grid.getValue(c, r) >= WaypointManagerServer::BLOCKED_VALUE;
            if (depth > 0.45f)
            {
                EXPECT_TRUE(blocked);
                ++deep;
            }
            else if (depth > 0.0f && depth < 0.35f)
            {
                EXPECT_FALSE(blocked) << "a tank fords this";
                ++shallow;
            }
            else if (depth < 0.0f && x >= RIM && z >= RIM)
            {
                // The plain around the pond is gentle ground.
                EXPECT_FALSE(blocked) << "dry ground by the pond";
                ++dry;
            }
        }
    EXPECT_GT(deep, 20u);
    EXPECT_GT(shallow, 3u);
    EXPECT_GT(dry, 200u);
}

} // namespace
