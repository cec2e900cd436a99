// One picture of what the client draws at the crater's pond: the level's
// clipmap terrain with its detail textures and grass, the sun's shadow of
// a tank and crates on the bank falling on the terrain, and the level's
// water body reflecting the bank, compared with a reference image.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Image>
#include <osg/Uniform>

#include "ImageCompare.h"
#include "ShadowedScene.h"
#include "ShippedTerrain.h"
#include "VisualTestScene.h"
#include "scene/SceneManager.h"
#include "render/Shadow.h"
#include "water/WaterVisual.h"
#include "ovm/LevelData.h"

namespace
{

// How many pixels got darker by more than `by` (sum of the channels) from
// `before` to `after`.
unsigned darkened(const osg::Image& before, const osg::Image& after, float by)
{
    unsigned count = 0;
    for (int y = 0; y < before.t(); ++y)
        for (int x = 0; x < before.s(); ++x)
        {
            const osg::Vec4 a = before.getColor(x, y);
            const osg::Vec4 b = after.getColor(x, y);
            if (b.r() + b.g() + b.b() + by < a.r() + a.g() + a.b())
                ++count;
        }
    return count;
}

unsigned changed(const osg::Image& a, const osg::Image& b, float by)
{
    return darkened(a, b, by) + darkened(b, a, by);
}

class LevelPondRenderTest : public VisualTestScene
{
protected:
    void SetUp() override
    {
        VisualTestScene::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        useClientTerrainSettings();
        GlobalParameters::instance().set<unsigned>("client.graphics.water_quality", 2);
    }

    void TearDown() override
    {
        objects_.clear();
        level_.hide();
        forgetShadows();
        VisualTestScene::TearDown();
    }

    // The level's water bodies as the client draws them.
    std::vector<WaterVisual*> addLevelWater(const std::string& level_name)
    {
        ovm::LevelData level;
        level.load(level_name);
        std::vector<WaterVisual*> water;
        for (const ovm::ObjectInfo& object : level.getObjectInfo())
        {
            std::string type;
            try
            {
                type = *object.properties_.get<std::string>("type.type");
            }
            catch (const Exception&)
            {}
            if (type != "Water")
                continue;
            RigidBody* server = serverObject(object.name_, type, object.transform_);
            objects_.push_back(mirror(*server, *client_));
            water.push_back(
                dynamic_cast<WaterVisual*>(static_cast<GameObjectVisual*>(objects_.back()->getUserData())));
        }
        return water;
    }

    // The model standing on the ground at (x, z), `lift` metres above it.
    osg::ref_ptr<OsgNodeWrapper> standOnGround(const std::string& model, float x, float z, float lift,
                                               float yaw)
    {
        return placeFreshModel(model, Vector(x, level_.heightAt(x, z) + lift, z), yaw);
    }

    ShippedTerrain level_;
    std::vector<std::unique_ptr<GameObject>> objects_;
};

} // namespace

TEST_F(LevelPondRenderTest, TerrainShadowsAndWaterOfTheCratersPondLookAsBefore)
{
    Shadow* shadow = rebuildSceneWithShadows();
    ASSERT_NE(shadow, nullptr);
    ASSERT_TRUE(freezeSceneTime());

    level_.show("crater");
    const std::vector<WaterVisual*> water = addLevelWater("crater");
    ASSERT_EQ(water.size(), 1u) << "the crater's pond";
    ASSERT_NE(water[0], nullptr);
    ASSERT_NE(water[0]->getReflectionCamera(), nullptr);

    // Crates stacked in the shallows at the pond's south-west bank, a tank
    // and a crate on the dry bank beside them; the viewer looks across the
    // water toward the crater's wall.
    std::vector<osg::ref_ptr<OsgNodeWrapper>> casters;
    casters.push_back(standOnGround("box", 54.0f, 56.0f, 0.5f, 0.4f));
    casters.push_back(standOnGround("box", 55.1f, 56.3f, 0.5f, 0.1f));
    casters.push_back(standOnGround("box", 54.6f, 56.1f, 1.5f, 0.8f));
    casters.push_back(standOnGround("scene_tank", 57.5f, 53.5f, 0.0f, 2.4f));
    casters.push_back(standOnGround("box", 51.5f, 50.5f, 0.5f, 0.3f));
    for (const auto& caster : casters)
        ASSERT_NE(caster, nullptr);
    lookFrom(Vector(47.0f, level_.heightAt(47.0f, 47.0f) + 4.5f, 47.0f), Vector(66.0f, 16.0f, 66.0f));

    for (int frame = 0; frame < 6 && shadow->getState() > Shadow::UPSIDE_DOWN; ++frame)
        renderFrame();
    ASSERT_LE(shadow->getState(), Shadow::UPSIDE_DOWN);
    renderFrame();
    level_.placeGrass();
    osg::ref_ptr<osg::Image> picture = renderFrame();
    EXPECT_EQ(shadow->getCastersInRange().size(), casters.size());
    EXPECT_EQ(compareWithReference(*picture, referenceImage("orvane/tests/render/reference/level_pond.png")),
              "");

    // The picture holds each piece: without the casters among the shadow's
    // their shadows leave the terrain; without the water the pond's floor
    // shows.
    for (const auto& caster : casters)
        shadow->removeCaster(caster->getOsgNode());
    osg::ref_ptr<osg::Image> unshadowed = renderFrame();
    EXPECT_GT(darkened(*unshadowed, *picture, 0.15f), 50u) << "no visible shadow on the terrain";
    water[0]->getModelNode()->setNodeMask(0);
    osg::ref_ptr<osg::Image> dry = renderFrame();
    EXPECT_GT(changed(*unshadowed, *dry, 0.15f), 2000u) << "no water in view";
}
