#include <string>

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/Image>
#include <osgText/Text>

#include "GlobalParameters.h"
#include "HudTestFolder.h"
#include "TextValue.h"
#include "VariableWatcher.h"
#include "hud/VariableWatcherVisual.h"

namespace
{

class VariableWatcherVisualTest : public HudTestFolder
{
protected:
    void SetUp() override
    {
        HudTestFolder::SetUp();
        if (IsSkipped())
            return;
        GlobalParameters& p = GlobalParameters::instance();
        p.set<float>("variable_watcher.offset_x", 0.0f);
        p.set<float>("variable_watcher.offset_y", 0.8f);
        p.set<float>("variable_watcher.units_per_point", 0.002f);
        p.set<float>("variable_watcher.graph_height", 0.1f);
        p.set<float>("variable_watcher.graph_space", 0.02f);
        visual_ = new VariableWatcherVisual();
    }

    void TearDown() override
    {
        for (const char* name : {"alpha", "beta", "gamma"})
            while (VariableWatcher::instance().contains(name))
                VariableWatcher::instance().remove(name);
        visual_ = nullptr;
        HudTestFolder::TearDown();
    }

    void plot(const char* name, float* value)
    {
        VariableWatcher::instance().add(TextValuePointer<float>(name, value));
    }

    osg::ref_ptr<VariableWatcherVisual> visual_;
    float alpha_ = 0.0f;
    float beta_ = 0.0f;
    float gamma_ = 0.0f;
};

TEST(VariableWatcherLabelTest, LabelShowsTheRangeAroundNameAndValue)
{
    EXPECT_EQ(VariableWatcherVisual::labelText("speed", "4.5", -2.0f, 6.0f), "6\nspeed: 4.5\n-2");
    EXPECT_EQ(VariableWatcherVisual::labelText("x", "1", 0.1234567f, 1234567.0f),
              "1.23457e+06\nx: 1\n0.123457");
}

TEST(VariableWatcherLabelTest, ZeroLineOnlyWhenTheRangeHoldsZeroInside)
{
    float zero = 0.0f;
    // Range (-2, 6) on a graph 0.1 high centred on 0.5: three quarters of
    // the height below the top edge 0.55.
    ASSERT_TRUE(VariableWatcherVisual::zeroLine(0.5f, 0.1f, -2.0f, 6.0f, zero));
    EXPECT_NEAR(zero, 0.55f - 0.075f, 1e-6f);
    EXPECT_FALSE(VariableWatcherVisual::zeroLine(0.5f, 0.1f, 0.0f, 6.0f, zero));
    EXPECT_FALSE(VariableWatcherVisual::zeroLine(0.5f, 0.1f, -3.0f, 0.0f, zero));
    EXPECT_FALSE(VariableWatcherVisual::zeroLine(0.5f, 0.1f, 1.0f, 2.0f, zero));
}

TEST_F(VariableWatcherVisualTest, LabelsFollowTheListOfGraphedVariables)
{
    osg::Geode* geode = visual_->getGeode();
    EXPECT_EQ(geode->getName(), "Variable Watcher");
    visual_->syncLabels();
    EXPECT_EQ(geode->getNumDrawables(), 1u) << "the overlay alone while nothing is plotted";
    plot("alpha", &alpha_);
    plot("beta", &beta_);
    visual_->syncLabels();
    EXPECT_EQ(visual_->getNumLabels(), 2u);
    EXPECT_EQ(geode->getNumDrawables(), 3u);
    VariableWatcher::instance().remove("beta");
    visual_->syncLabels();
    EXPECT_EQ(visual_->getNumLabels(), 1u);
    EXPECT_EQ(geode->getNumDrawables(), 2u);
}

TEST_F(VariableWatcherVisualTest, GraphsAreDrawnOneBelowTheOther)
{
    SceneManager& scene = SceneManager::instance();
    scene.setWindowSize(HUD_TEST_WIDTH, HUD_TEST_HEIGHT);
    scene.setClearColor(Vector(0, 0, 0), GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    plot("alpha", &alpha_);
    plot("beta", &beta_);
    plot("gamma", &gamma_);
    for (int i = 0; i < 300; ++i)
    {
        alpha_ = static_cast<float>(i % 50) - 10.0f; // holds zero inside: a zero line
        beta_ = 3.0f;                                // flat: points on the centre line
        gamma_ = static_cast<float>(i);
        VariableWatcher::instance().updateAll();
    }
    scene.render(); // the update traversal adds the labels
    scene.render();
    glFinish();
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->readPixels(0, 0, HUD_TEST_WIDTH, HUD_TEST_HEIGHT, GL_RGB, GL_UNSIGNED_BYTE);

    ASSERT_EQ(visual_->getNumLabels(), 3u);
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_NEAR(visual_->getLabel(i)->getPosition().y(), 0.8f - 0.12f * static_cast<float>(i), 1e-6f);
    EXPECT_NEAR(visual_->getLabel(0)->getPosition().x(), 305 * 0.002f, 1e-6f);
    // The flat variable's range is moved apart by a hundredth of its value.
    EXPECT_EQ(visual_->getLabel(1)->getText().createUTF8EncodedString(), "3.03\nbeta: 3\n2.97");

    // HUD y to image rows: the window is 480 high and HUD y runs 0..1.
    auto row = [](float y) { return static_cast<int>(y * HUD_TEST_HEIGHT); };
    // x 0 of the HUD is 80 pixels in at 4:3.
    auto column = [](float x) { return static_cast<int>(80 + x * HUD_TEST_HEIGHT); };
    auto count = [&](int y, bool (*is)(const osg::Vec4&)) {
        unsigned n = 0;
        for (int x = column(0.0f); x < column(0.6f); ++x)
            n += is(image->getColor(x, y));
        return n;
    };
    auto red = [](const osg::Vec4& c) { return c.r() > 0.8f && c.g() < 0.2f; };
    auto green = [](const osg::Vec4& c) { return c.g() > 0.8f && c.r() < 0.2f; };
    // The flat graph's points lie on its centre line, 0.68.
    EXPECT_GT(count(row(0.68f), red), 250u);
    // alpha's zero line: range (-10, 39), 39/49 of the height below its top.
    const float zero = 0.85f - 39.0f / 49.0f * 0.1f;
    // The line runs the graph's whole width: 300 samples of 0.002, 288 pixels.
    EXPECT_GE(count(row(zero), green) + count(row(zero) + 1, green) + count(row(zero) - 1, green), 280u);
    // Nothing of the flat graph draws a zero line.
    EXPECT_EQ(count(row(0.68f), green), 0u);
}

} // namespace
