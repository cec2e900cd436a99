// The generated waypoint grid of the shipped level with a pond ("crater"):
// the water body is no obstacle on its footprint; only the cells where the
// water stands deeper than a tank fords are blocked.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ProgramDataSupport.h"
#include "bots/WaypointManagerServer.h"
#include "ovm/Heightfield.h"
#include "ovm/LevelData.h"

namespace
{

class LevelWaterGridTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(program_data::enterSourceTree(previous_, "data/levels/crater/waypoints.bin"));
        entered_ = true;
    }
    void TearDown() override
    {
        if (entered_)
            std::filesystem::current_path(previous_);
    }

    std::filesystem::path previous_;
    bool entered_ = false;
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
