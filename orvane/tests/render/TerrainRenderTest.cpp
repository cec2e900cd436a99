#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/Image>
#include <osg/StateSet>

#include "ImageCompare.h"
#include "ShippedTerrain.h"
#include "SourceTreeScene.h"
#include "instancing/PlacedInstance.h"

namespace
{

// A shipped level's terrain as the client loads it.
class TerrainRenderTest : public SourceTreeScene
{
protected:
    TerrainRenderTest() : SourceTreeScene("grass_tuft") {}

    void SetUp() override
    {
        SourceTreeScene::SetUp();
        if (IsSkipped())
            return;
        useClientTerrainSettings();
    }

    void TearDown() override
    {
        level_.hide();
        SourceTreeScene::TearDown();
    }

    void showLevel(const std::string& name)
    {
        level_.show(name);
        visual_ = level_.visual();
        terrain_ = level_.data();
    }

    // Two frames: the first moves the levels and the camera's frustum, the
    // placers then fill their cells for it.
    osg::ref_ptr<osg::Image> frame()
    {
        renderFrame();
        level_.placeGrass();
        return renderFrame();
    }

    ShippedTerrain level_;
    terrain::TerrainVisual* visual_ = nullptr;
    terrain::TerrainDataClient* terrain_ = nullptr;
};

TEST_F(TerrainRenderTest, TheTrainingGroundLooksAsBefore)
{
    showLevel("training_ground");
    ASSERT_EQ(6u, visual_->getGrids().size());
    ASSERT_EQ(3u, visual_->getPlacers().size());
    lookFrom(Vector(236.0f, 12.5f, 300.0f), Vector(246.0f, 10.0f, 290.0f));
    osg::ref_ptr<osg::Image> image = frame();

    unsigned shown = 0;
    for (const auto& placer : visual_->getPlacers())
    {
        ASSERT_NE(nullptr, placer);
        for (const auto& cell : placer->getCells())
            for (const auto& slot : cell.slots)
                shown += slot->isParked() ? 0u : 1u;
    }
    EXPECT_GT(shown, 100u) << "grass grows on the training ground's flat ground";
    EXPECT_EQ(compareWithReference(*image, referenceImage("orvane/tests/render/reference/terrain.png")), "");
}

// Below the highest shader quality (a software renderer's choice) the
// coarser level's colour map is read per vertex, not per pixel: the ground
// must look as it does at the highest quality, the levels' seams included.
TEST_F(TerrainRenderTest, AtMediumShaderQualityTheTrainingGroundLooksTheSame)
{
    GlobalParameters& p = GlobalParameters::instance();
    const unsigned quality = *p.get<unsigned>("client.graphics.shader_quality");
    p.set<unsigned>("client.graphics.shader_quality", 1);
    showLevel("training_ground");
    lookFrom(Vector(236.0f, 12.5f, 300.0f), Vector(246.0f, 10.0f, 290.0f));
    osg::ref_ptr<osg::Image> image = frame();
    p.set<unsigned>("client.graphics.shader_quality", quality);
    EXPECT_EQ(compareWithReference(*image, referenceImage("orvane/tests/render/reference/terrain.png")), "");
}

// Pixels of the image's lower half that keep the clear colour.
unsigned clearPixelsBelowHorizon(const osg::Image& image)
{
    unsigned sky = 0;
    for (int y = 0; y < image.t() / 2; ++y)
        for (int x = 0; x < image.s(); ++x)
        {
            const osg::Vec4 c = image.getColor(x, y);
            if (std::fabs(c.r() - 0.45f) < 0.02f && std::fabs(c.g() - 0.6f) < 0.02f &&
                std::fabs(c.b() - 0.8f) < 0.02f)
                ++sky;
        }
    return sky;
}

TEST_F(TerrainRenderTest, EveryShippedLevelDrawsItsTerrain)
{
    for (const char* name : {"training_ground", "crater", "relay_ridge", "soccer_pitch"})
    {
        showLevel(name);
        const float size = terrain_->getHorizontalSpacing() * float(terrain_->getResX());
        // From above one corner, across the whole level.
        lookFrom(Vector(0.1f * size, 0.25f * size, 0.1f * size), Vector(0.6f * size, 0.0f, 0.6f * size));
        EXPECT_EQ(0u, clearPixelsBelowHorizon(*frame())) << name;
        // Its detail textures pack: one read a pixel serves every class.
        EXPECT_NE(nullptr, visual_->getGeode()->getStateSet()->getUniform("detail_tint0")) << name;
        visual_->removeFromScene();
    }
}

// Every terrain view the options screen offers, and the ones a software
// renderer lowers them to, covers the ground wherever the camera stands.
TEST_F(TerrainRenderTest, EveryTerrainViewCoversTheGround)
{
    struct View
    {
        const char* name;
        unsigned start_grid, num_grids, grid_size;
    };
    const View views[] = {{"low", 1, 4, 3},
                          {"medium", 0, 5, 3},
                          {"high", 0, 4, 4},
                          {"very high", 0, 6, 4},
                          {"very high without the finest ring", 1, 5, 4},
                          {"high without the finest ring", 1, 3, 4},
                          {"very high on a software renderer", 1, 6, 3}};
    GlobalParameters& p = GlobalParameters::instance();
    for (const View& view : views)
    {
        p.set<unsigned>("terrain.start_grid", view.start_grid);
        p.set<unsigned>("terrain.num_grids", view.num_grids);
        p.set<unsigned>("terrain.grid_size", view.grid_size);
        for (const char* name : {"training_ground", "soccer_pitch"})
        {
            showLevel(name);
            const float size = terrain_->getHorizontalSpacing() * float(terrain_->getResX());
            // Above a corner across the level, above the middle looking
            // down steeply (as the soccer camera does), high above the
            // middle looking straight down, and near the ground.
            const struct
            {
                Vector eye, target;
            } places[] = {
                {Vector(0.1f * size, 0.25f * size, 0.1f * size), Vector(0.6f * size, 0.0f, 0.6f * size)},
                {Vector(0.5f * size, 0.2f * size, 0.45f * size), Vector(0.5f * size, 0.0f, 0.55f * size)},
                {Vector(0.5f * size, 0.3f * size, 0.5f * size), Vector(0.501f * size, 0.0f, 0.5f * size)},
                {Vector(0.5f * size, level_.heightAt(0.5f * size, 0.5f * size) + 20.0f, 0.5f * size),
                 Vector(0.7f * size, 0.0f, 0.6f * size)},
            };
            for (const auto& place : places)
            {
                lookFrom(place.eye, place.target);
                osg::ref_ptr<osg::Image> image = frame();
                // Rings of 63 vertices still leave a crack of a pixel
                // between two rings seen from the corner; a ring block left
                // out costs a thousand.
                EXPECT_LE(clearPixelsBelowHorizon(*image), 2u)
                    << view.name << " on " << name << " from " << place.eye.x_ << ", " << place.eye.y_ << ", "
                    << place.eye.z_;
            }
            visual_->removeFromScene();
        }
    }
}

} // namespace
