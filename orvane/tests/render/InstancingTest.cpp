/*
 * Checks how instances of a model are sorted into levels, packed into arrays and drawn in batches.
 * A test saves a small instanced model, loads it as InstanceProxy objects and puts them in front
 * of an untransformed camera. The proxies of one model share a description, found by the model's
 * name, whose levels hold the proxies, their data and the drawables that the tests inspect. The
 * order is save, load, look up, because the tests use the description without a null check. Draw
 * counts belong to the last frame, so a frame has to be rendered before they are read.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Console.h"
#include "LogCapture.h"
#include "ModelTestFolder.h"
#include "ThrownMessage.h"
#include "instancing/InstanceManager.h"
#include "instancing/InstanceProxy.h"
#include "instancing/InstancedGeometryDescription.h"
#include "instancing/InstancedPrimitive.h"
#include "models/ReaderWriterOvm.h"

namespace
{

class InstancingTest : public ModelTestFolder
{
protected:
    void SetUp() override
    {
        // A skip raised in the base SetUp only leaves that function, so the flag is tested here
        // before the scene is touched.
        ModelTestFolder::SetUp();
        if (IsSkipped())
            return;
        // Four is small enough for a handful of instances to fill a batch and leave a remainder.
        // The expected draw lists and array sizes below all build on it.
        GlobalParameters::instance().set<unsigned>("client.graphics.instance_batch_size", 4);
        SceneManager& scene = SceneManager::instance();
        scene.setWindowSize(SCENE_TEST_WIDTH, SCENE_TEST_HEIGHT);
        scene.getCamera().setTransform(Matrix());
    }

    void TearDown() override
    {
        // Proxies leave the scene before the base class takes down its part. This also runs after
        // a skipped SetUp, when the list is empty and nothing happens.
        for (auto& proxy : proxies_)
            proxy->removeFromScene();
        proxies_.clear();
        ModelTestFolder::TearDown();
    }

    // An instanced model of one lit quad per level named in groups.
    static void saveInstanced(const std::string& name, const std::vector<std::string>& groups,
                              std::uint16_t flags = 0x01)
    {
        auto model = root(ovm::OVM_INSTANCED);
        // Each entry becomes one mesh node, and an entry may name several levels: {"lod1", "lod2"}
        // gives part0 and part1, while {"lod1,lod2,lod3"} gives a single part0 for three levels.
        for (std::size_t i = 0; i < groups.size(); ++i)
            add<ovm::MeshNode>(*model, "part" + std::to_string(i), groups[i])
                ->getMeshes()
                .push_back(quadMesh(flags));
        saveModel(*model, name);
    }

    // count instances in front of the camera, in the scene.
    void place(const std::string& name, int count)
    {
        // Rows of five, 12 units down the negative z axis. Instance 0 is at (-2.5, -1), instance 2
        // at (-0.5, -1), and instance 5 starts the next row at (-2.5, 0). Tests compare against
        // these positions.
        for (int i = 0; i < count; ++i)
        {
            osg::ref_ptr<OsgNodeWrapper> wrapper = ReaderWriterOvm::loadModel(name);
            auto* proxy = dynamic_cast<InstanceProxy*>(wrapper.get());
            // Fails if the model was not saved as instanced. The assertion only leaves place(), so
            // the calling test carries on with fewer proxies.
            ASSERT_NE(proxy, nullptr);
            Matrix m;
            m.setTranslation(
                Vector(static_cast<float>(i % 5) - 2.5f, static_cast<float>(i / 5) - 1.0f, -12.0f));
            proxy->setTransform(m);
            proxy->addToScene();
            // Keeps the instance alive after the local wrapper goes, and lets TearDown find it.
            proxies_.push_back(proxy);
        }
    }

    static InstancedGeometryDescription* description(const std::string& name)
    {
        return SceneManager::instance().getInstanceManager().findDescription(name);
    }

    // What the primitive of a level drew in the last frame.
    static std::vector<unsigned> drawsOf(const std::string& name, unsigned level)
    {
        // Every call renders a whole frame, so the list reflects additions and removals made just
        // before.
        SceneManager::instance().render();
        return description(name)->getLevel(level).drawables.at(0)->getLastDraws();
    }

    std::vector<osg::ref_ptr<InstanceProxy>> proxies_;
};

TEST_F(InstancingTest, InstancesDrawInBatchesWithARemainder)
{
    saveInstanced("inst_batches", {"lod1,lod2,lod3"});
    place("inst_batches", 10);
    // Ten instances in batches of four: two full draws and one of 2.
    EXPECT_EQ(drawsOf("inst_batches", 2), (std::vector<unsigned>{4, 4, 2}));
    for (int i = 0; i < 2; ++i)
    {
        // Taken out of the list as well, so that TearDown does not remove these two a second time.
        proxies_.back()->removeFromScene();
        proxies_.pop_back();
    }
    // Eight instances divide evenly, and no empty draw may follow the two full ones.
    EXPECT_EQ(drawsOf("inst_batches", 2), (std::vector<unsigned>{4, 4}));

    // The replicated arrays: four copies, each tagged with its index.
    const InstancedPrimitive* primitive = description("inst_batches")->getLevel(2).drawables.at(0).get();
    // Four vertices of the quad times four copies. The copy index is stored per vertex, so
    // elements 0 to 3 hold 0, element 4 begins copy 1 and element 15 ends copy 3.
    EXPECT_EQ(primitive->getVertexArray()->getNumElements(), 16u);
    const auto* index = dynamic_cast<const osg::FloatArray*>(primitive->getTexCoordArray(2));
    ASSERT_NE(index, nullptr);
    EXPECT_EQ((*index)[3], 0.0f);
    EXPECT_EQ((*index)[4], 1.0f);
    EXPECT_EQ((*index)[15], 3.0f);
}

TEST_F(InstancingTest, BatchSizeZeroDrawsNothingButBoundsStill)
{
    // Replaces the 4 from SetUp, before the model is saved and loaded.
    GlobalParameters::instance().set<unsigned>("client.graphics.instance_batch_size", 0);
    saveInstanced("inst_zero", {""});
    place("inst_zero", 3);
    EXPECT_TRUE(drawsOf("inst_zero", 2).empty());
    const osg::BoundingBox box = description("inst_zero")->getLevel(2).drawables.at(0)->getBoundingBox();
    ASSERT_TRUE(box.valid());
    // The positions of the first and the third instance, so the box has to span the placed
    // instances and not just the quad around its own origin.
    EXPECT_TRUE(box.contains(osg::Vec3(-2.5f, -1.0f, -12.0f)));
    EXPECT_TRUE(box.contains(osg::Vec3(-0.5f, -1.0f, -12.0f)));
}

TEST_F(InstancingTest, RemovingTheFirstMovesTheLastIntoItsPlace)
{
    saveInstanced("inst_remove", {""});
    place("inst_remove", 3);
    const InstanceLodLevel& level = description("inst_remove")->getLevel(2);
    InstanceProxy* third = proxies_[2].get();
    // The gap at index 0 is filled by the last entry instead of shifting the rest. The proxy list,
    // the position map and the instance data must all agree on the move: the third instance's x is
    // 2 - 2.5 = -0.5.
    proxies_[0]->removeFromScene();
    ASSERT_EQ(level.proxies.size(), 2u);
    EXPECT_EQ(level.proxies[0], third);
    EXPECT_EQ(level.position_map_.at(third), 0u);
    EXPECT_FLOAT_EQ(level.instance_data_[0].position[0], -0.5f);
    // Puts the instance back, so TearDown finds all three in the scene.
    proxies_[0]->addToScene();
    EXPECT_EQ(level.proxies.size(), 3u);
}

TEST_F(InstancingTest, ANewInstanceIsHiddenUntilAddedToTheScene)
{
    saveInstanced("inst_hidden", {""});
    // Loaded directly and not through place(), which would add it to the scene at once. It is not
    // in proxies_ either, so the test removes it itself at the end.
    osg::ref_ptr<OsgNodeWrapper> wrapper = ReaderWriterOvm::loadModel("inst_hidden");
    InstancedGeometryDescription* desc = description("inst_hidden");
    EXPECT_EQ(desc->getLevel(InstancedGeometryDescription::HIDDEN_LEVEL).proxies.size(), 1u);
    EXPECT_EQ(desc->getLevel(2).instance_data_.size(), 0u);
    wrapper->addToScene();
    // Adding puts the instance into level 2, and removing it returns it to 3, the hidden level.
    EXPECT_EQ(wrapper->getLodLevel(), 2u);
    EXPECT_EQ(desc->getLevel(2).instance_data_.size(), 1u);
    EXPECT_EQ(desc->getLevel(InstancedGeometryDescription::HIDDEN_LEVEL).proxies.size(), 0u);
    wrapper->removeFromScene();
    EXPECT_EQ(wrapper->getLodLevel(), 3u);
    EXPECT_EQ(desc->getLevel(2).instance_data_.size(), 0u);
    // The values the placer writes survive the moves between levels.
    dynamic_cast<InstanceProxy*>(wrapper.get())->setInstanceValue(0.25f);
    wrapper->addToScene();
    EXPECT_FLOAT_EQ(desc->getLevel(2).instance_data_[0].value5, 0.25f);
    wrapper->removeFromScene();
}

TEST_F(InstancingTest, TheConsoleSwitchHidesAllInstances)
{
    saveInstanced("inst_switch", {""});
    place("inst_switch", 5);
    EXPECT_EQ(drawsOf("inst_switch", 2), (std::vector<unsigned>{4, 1}));
    Console::instance().executeCommand("set render_instances 0");
    EXPECT_TRUE(drawsOf("inst_switch", 2).empty());
    // The console setting outlives this test, so it is switched on again for those that follow.
    Console::instance().executeCommand("set render_instances 1");
}

TEST_F(InstancingTest, MissingLevelsDrawWithTheLastAndAreReported)
{
    saveInstanced("inst_levels", {"lod1", "lod2"});
    place("inst_levels", 1);
    InstancedGeometryDescription* desc = description("inst_levels");
    EXPECT_EQ(desc->getNumLevels(), 2u);
    // Only levels 0 and 1 exist, so the instance that enters at level 2 is kept in level 1.
    EXPECT_EQ(desc->getLevel(1).instance_data_.size(), 1u);
    LogCapture log;
    // Going to level 0 first takes the instance out of level 1, so the final count of 1 comes from
    // the request for the missing level 2 and not from place().
    proxies_[0]->setLodLevel(0);
    proxies_[0]->setLodLevel(2);
    EXPECT_TRUE(log.contains("not all LOD levels available for instanced object inst_levels\n"))
        << log.text();
    EXPECT_EQ(desc->getLevel(1).instance_data_.size(), 1u);
}

TEST_F(InstancingTest, EveryTextureCoordinateSetIsReplicated)
{
    saveInstanced("inst_lightmap", {""}, 0x21);
    place("inst_lightmap", 1);
    const InstancedPrimitive* primitive = description("inst_lightmap")->getLevel(2).drawables.at(0).get();
    ASSERT_NE(primitive->getTexCoordArray(1), nullptr);
    // Four vertices times four copies, as for the positions. A set left unreplicated would have 4
    // elements.
    EXPECT_EQ(primitive->getTexCoordArray(1)->getNumElements(), 16u);
    EXPECT_EQ(drawsOf("inst_lightmap", 2), (std::vector<unsigned>{1}));
}

TEST_F(InstancingTest, AnInstancedModelNeedsGeodesBelowItsRoot)
{
    auto model = root(ovm::OVM_INSTANCED);
    // The root's only child is a group without meshes, so loading has to fail with exactly this
    // message.
    add<ovm::GroupNode>(*model, "group");
    saveModel(*model, "inst_grouped");
    EXPECT_EQ(thrownMessage([] { ReaderWriterOvm::loadModel("inst_grouped"); }),
              "Model inst_grouped is instanced but hasn't got a geode child.\n");
}

} // namespace
