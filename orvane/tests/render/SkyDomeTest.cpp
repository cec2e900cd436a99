#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <osg/Depth>
#include <osg/Image>
#include <osg/Program>

#include "Exception.h"
#include "ImageCompare.h"
#include "SourceTreeScene.h"
#include "render/SkyDome.h"
#include "water/WaterVisual.h"

namespace
{
// The levels' generated sky dome in the scene of the source tree, cleared to
// a colour that no sky has, so that any spot the dome leaves uncovered shows.
class SkyDomeTest : public SourceTreeScene
{
protected:
    SkyDomeTest() : SourceTreeScene("sky_dome") {}

    void SetUp() override
    {
        SourceTreeScene::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        SceneManager& scene = SceneManager::instance();
        scene.setClearColor(Vector(1.0f, 0.0f, 1.0f), GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // A warm haze, as the crater's.
        scene.setFog(Vector(0.78f, 0.67f, 0.55f), 0.0f, 0.0012f);
    }

    void TearDown() override
    {
        if (crate_)
            crate_->removeFromScene();
        crate_ = nullptr;
        SourceTreeScene::TearDown();
    }

    osg::ref_ptr<OsgNodeWrapper> crate_;
};

// Mean absolute difference per channel (0..255) of two frames of one size.
double meanDifference(const osg::Image& a, const osg::Image& b)
{
    double sum = 0.0;
    for (int y = 0; y < a.t(); ++y)
        for (int x = 0; x < a.s(); ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(a.data(x, y)[c]) - int(b.data(x, y)[c]));
    return sum / (a.s() * a.t() * 3);
}

// Looking a little up from anywhere, the dome fills the whole view behind
// the models, and it looks the same wherever the camera is: it moves with it.
TEST_F(SkyDomeTest, TheSkyFillsTheViewBehindTheModelsWhereverTheCameraIs)
{
    SkyDome sky("sky_dome");
    crate_ = placeModel("scene_crate", Vector(0.0f, 4.0f, -6.0f), 0.4f, 0);
    lookFrom(Vector(0.0f, 1.0f, 0.0f), Vector(0.0f, 6.0f, -10.0f));
    osg::ref_ptr<osg::Image> near_origin = renderFrame();
    EXPECT_EQ(countPixelsOfColour(*near_origin, 255, 0, 255), 0u);
    // The crate in the middle of the view is drawn over the sky.
    const unsigned char* middle = near_origin->data(SCENE_TEST_WIDTH / 2, SCENE_TEST_HEIGHT / 2 - 8);
    EXPECT_GT(int(middle[0]), int(middle[2])) << "orange crate, not blue sky";
    EXPECT_EQ(
        compareWithReference(*near_origin, referenceImage("orvane/tests/render/reference/sky_dome.png")), "");

    crate_->removeFromScene();
    crate_ = nullptr;
    lookFrom(Vector(0.0f, 1.0f, 0.0f), Vector(0.0f, 6.0f, -10.0f));
    osg::ref_ptr<osg::Image> here = renderFrame();
    // Three kilometres away and high up: beyond the dome's radius and the
    // far plane, were it fixed in the world.
    lookFrom(Vector(2500.0f, 900.0f, 1500.0f), Vector(2500.0f, 905.0f, 1490.0f));
    osg::ref_ptr<osg::Image> far_away = renderFrame();
    EXPECT_EQ(countPixelsOfColour(*far_away, 255, 0, 255), 0u);
    EXPECT_LT(meanDifference(*here, *far_away), 1.0);
}

// The dome's scene node carries what keeps it behind everything while it is
// drawn after the terrain: its fragments lie on the far plane and pass only
// where nothing was drawn (so the terrain's pixels are not shaded twice), it
// writes no depth, its bin comes after the terrain's and before the blended
// water's over its meshes' own, no culling, and the program "sky" while
// shaders are on; without shaders it has no program and still covers the
// view.
TEST_F(SkyDomeTest, TheDomeIsDrawnOnTheFarPlaneAfterTheTerrainAndItsProgramOnlyWithShaders)
{
    for (unsigned quality : {2u, 0u})
    {
        SCOPED_TRACE(quality);
        GlobalParameters::instance().set<unsigned>("client.graphics.shader_quality", quality);
        SkyDome sky("sky_dome");
        osg::StateSet* state = sky.getNode()->getStateSet();
        ASSERT_NE(state, nullptr);
        auto* depth = dynamic_cast<osg::Depth*>(state->getAttribute(osg::StateAttribute::DEPTH));
        ASSERT_NE(depth, nullptr);
        EXPECT_EQ(depth->getFunction(), osg::Depth::LEQUAL);
        EXPECT_EQ(depth->getZNear(), 1.0);
        EXPECT_EQ(depth->getZFar(), 1.0);
        EXPECT_FALSE(depth->getWriteMask());
        // The terrain's levels are drawn in bin 1.
        EXPECT_GT(state->getBinNumber(), 1);
        EXPECT_LT(state->getBinNumber(), WaterVisual::WATER_RENDER_BIN);
        EXPECT_EQ(state->getBinName(), "RenderBin");
        EXPECT_NE(state->getRenderBinMode() & osg::StateSet::OVERRIDE_RENDERBIN_DETAILS, 0);
        EXPECT_FALSE(sky.getNode()->getCullingActive());
        auto* program = dynamic_cast<osg::Program*>(state->getAttribute(osg::StateAttribute::PROGRAM));
        EXPECT_EQ(program != nullptr, quality != 0);
        if (program)
            EXPECT_EQ(program, SceneManager::instance().getProgram("sky", "").get());

        lookFrom(Vector(0.0f, 1.0f, 0.0f), Vector(0.0f, 6.0f, -10.0f));
        EXPECT_EQ(countPixelsOfColour(*renderFrame(), 255, 0, 255), 0u);
    }
}

TEST_F(SkyDomeTest, AMissingModelIsRefusedWithItsName)
{
    try
    {
        SkyDome sky("no_such_sky");
        FAIL() << "a missing sky model loads";
    }
    catch (Exception& e)
    {
        EXPECT_NE(e.getMessage().find("no_such_sky"), std::string::npos) << e.getMessage();
    }
    EXPECT_TRUE(SceneManager::instance().findNodesByName("sky_mesh").empty());
}
} // namespace
