#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/Image>

#include "ImageCompare.h"
#include "ShippedTerrain.h"
#include "SourceTreeScene.h"
#include "client/PlacedInstance.h"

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

TEST_F(TerrainRenderTest, EveryShippedLevelDrawsItsTerrain)
{
    for (const char* name : {"training_ground", "crater", "relay_ridge", "soccer_pitch"})
    {
        showLevel(name);
        const float size = terrain_->getHorizontalSpacing() * float(terrain_->getResX());
        // From above one corner, across the whole level.
        lookFrom(Vector(0.1f * size, 0.25f * size, 0.1f * size), Vector(0.6f * size, 0.0f, 0.6f * size));
        osg::ref_ptr<osg::Image> image = frame();
        // The lower half is ground: no pixel of it keeps the clear colour.
        unsigned sky = 0;
        for (int y = 0; y < image->t() / 2; ++y)
            for (int x = 0; x < image->s(); ++x)
            {
                const osg::Vec4 c = image->getColor(x, y);
                if (std::fabs(c.r() - 0.45f) < 0.02f && std::fabs(c.g() - 0.6f) < 0.02f &&
                    std::fabs(c.b() - 0.8f) < 0.02f)
                    ++sky;
            }
        EXPECT_EQ(0u, sky) << name;
        visual_->removeFromScene();
    }
}

} // namespace
