/*
 * Checks that loading a model by name reads its file once and hands out copies that don't affect
 * each other, and that bad names and files are refused. The fixture tests write small models to
 * disk and load them through ReaderWriterOvm, then look at node masks, log text or scene
 * membership. Loaded models stay cached by name, so a test that needs a first read uses a name of
 * its own. The last tests drive LodUpdater directly with wrappers that count their updates; as the
 * updater is shared by the whole process, they clear it before and after use.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>
#include <osg/MatrixTransform>
#include <osgDB/Registry>

#include "LogCapture.h"
#include "ModelTestFolder.h"
#include "ThrownMessage.h"
#include "scene/EnableGroupVisitor.h"
#include "instancing/InstanceProxy.h"
#include "scene/LodUpdater.h"
#include "scene/NodeMasks.h"
#include "scene/PlainOsgNode.h"
#include "models/ReaderWriterOvm.h"
#include "scene/SceneGraphUtils.h"

namespace
{

class ModelCacheTest : public ModelTestFolder
{
protected:
    // A crate with a part per level of detail and one for all.
    static void saveLodModel(const std::string& name)
    {
        // Three parts are tied to one level each, and "frame" names no group, so it should show at
        // every level except the hidden one.
        auto model = root(0);
        add<ovm::MeshNode>(*model, "near", "lod1")->getMeshes().push_back(quadMesh(0x01));
        add<ovm::MeshNode>(*model, "middle", "lod2")->getMeshes().push_back(quadMesh(0x01));
        add<ovm::MeshNode>(*model, "far", "lod3")->getMeshes().push_back(quadMesh(0x01));
        add<ovm::MeshNode>(*model, "frame")->getMeshes().push_back(quadMesh(0x01));
        saveModel(*model, name);
    }

    static osg::Node::NodeMask mask(OsgNodeWrapper* wrapper, const std::string& part)
    {
        // Looks only at the first node with that name. A part that is not found gives 0.
        const std::vector<osg::Node*> found = SceneGraphUtils::findNodesByName(part, wrapper->getOsgNode());
        return found.empty() ? 0 : found.front()->getNodeMask();
    }
};

TEST_F(ModelCacheTest, TwoLoadsReadTheFileOnceAndGiveIndependentCopies)
{
    saveLodModel("cache_twice");
    // Capturing starts before the first load, so the counts cover both loads: one read in total
    // shows that the second copy came from the cache.
    LogCapture log;
    osg::ref_ptr<OsgNodeWrapper> first = ReaderWriterOvm::loadModel("cache_twice");
    osg::ref_ptr<OsgNodeWrapper> second = ReaderWriterOvm::loadModel("cache_twice");
    EXPECT_EQ(log.count("ReaderWriterOvm::readNode( \""), 1u) << log.text();
    EXPECT_EQ(log.count("Creating models resource data/models/cache_twice.ovm\n"), 1u);
    // Without this check, one null node beside a real one would also pass as two different nodes.
    ASSERT_NE(first->getOsgNode(), nullptr);
    EXPECT_NE(first->getOsgNode(), second->getOsgNode());
    // No level has been applied yet, and until the first switch all parts are shown whatever their
    // group.
    EXPECT_EQ(first->getLodLevel(), OsgNodeWrapper::LOD_UNSET);

    // The first switch shows the chosen level alone.
    first->setLodLevel(1);
    EXPECT_EQ(mask(first.get(), "near"), NODE_MASK_INVISIBLE);
    EXPECT_EQ(mask(first.get(), "middle"), NODE_MASK_VISIBLE);
    EXPECT_EQ(mask(first.get(), "far"), NODE_MASK_INVISIBLE);
    EXPECT_EQ(mask(first.get(), "frame"), NODE_MASK_VISIBLE);
    // The other copy still shows everything.
    for (const char* part : {"near", "middle", "far", "frame"})
        EXPECT_NE(mask(second.get(), part) & SceneManager::CULL_MASK, 0u) << part;

    first->setLodLevel(0);
    EXPECT_EQ(mask(first.get(), "near"), NODE_MASK_VISIBLE);
    EXPECT_EQ(mask(first.get(), "middle"), NODE_MASK_INVISIBLE);
    // Level 3 lies past the three real levels 0 to 2 and hides everything, even the ungrouped
    // "frame".
    first->setLodLevel(3);
    for (const char* part : {"near", "middle", "far", "frame"})
        EXPECT_EQ(mask(first.get(), part), NODE_MASK_INVISIBLE) << part;
    second->setLodLevel(3);
    EXPECT_EQ(mask(second.get(), "frame"), NODE_MASK_INVISIBLE);
}

// Each copy keeps its own switched groups: a part one copy shows stays
// hidden in another, also when that one's groups are applied again.
TEST_F(ModelCacheTest, ACopysGroupsAreItsOwn)
{
    auto model = root(0);
    add<ovm::MeshNode>(*model, "extra", "lod1,lod2,lod3;extra")->getMeshes().push_back(quadMesh(0x01));
    saveModel(*model, "cache_groups");
    osg::ref_ptr<OsgNodeWrapper> first = ReaderWriterOvm::loadModel("cache_groups");
    osg::ref_ptr<OsgNodeWrapper> second = ReaderWriterOvm::loadModel("cache_groups");
    // The part belongs to all three levels, so with level 0 set only the "extra" switch decides
    // whether it shows.
    first->setLodLevel(0);
    second->setLodLevel(0);
    EnableGroupVisitor show("extra", true);
    first->getOsgNode()->accept(show);
    EXPECT_EQ(mask(first.get(), "extra"), NODE_MASK_VISIBLE);
    // Built without a group name, this visitor switches nothing itself and only applies the states
    // that a copy already holds. Had the copies shared them, "extra" would now appear in the
    // second one.
    EnableGroupVisitor reapply;
    second->getOsgNode()->accept(reapply);
    EXPECT_EQ(mask(second.get(), "extra"), NODE_MASK_INVISIBLE);
    // A third copy starts from the file's groups too.
    osg::ref_ptr<OsgNodeWrapper> third = ReaderWriterOvm::loadModel("cache_groups");
    // Loading the third copy must not have put the first one back to the file's state, so its
    // "extra" is still on when applied again.
    first->getOsgNode()->accept(reapply);
    EXPECT_EQ(mask(first.get(), "extra"), NODE_MASK_VISIBLE);
}

// A copy's root data is its own: clearing it (as the beacon connections do)
// or changing its distances leaves the cached model and later copies whole.
TEST_F(ModelCacheTest, ACopysRootDataIsItsOwn)
{
    saveLodModel("cache_root");
    LogCapture log;
    osg::ref_ptr<OsgNodeWrapper> first = ReaderWriterOvm::loadModel("cache_root");
    osg::ref_ptr<OsgNodeWrapper> second = ReaderWriterOvm::loadModel("cache_root");
    // Read before any copy is changed, as the value to compare the third copy with.
    const std::vector<float> file_dists = second->getLodDists();
    ASSERT_FALSE(file_dists.empty());
    // One copy loses its data entirely and the other gets new distances. The third load comes
    // after both, so it would show damage to the cached model from either.
    first->getOsgNode()->setUserData(nullptr);
    second->setLodDists({1.0f, 2.0f, 3.0f});
    osg::ref_ptr<OsgNodeWrapper> third = ReaderWriterOvm::loadModel("cache_root");
    EXPECT_EQ(log.count("Assertion failed"), 0u) << log.text();
    ASSERT_NE(third->getOsgNode()->getUserData(), nullptr);
    EXPECT_EQ(third->getLodDists(), file_dists);
    EXPECT_EQ(second->getLodDists(), (std::vector<float>{1.0f, 2.0f, 3.0f}));
}

TEST_F(ModelCacheTest, AMissingFileThrowsAndIsTriedAgain)
{
    // A failed search must not be remembered: once the file exists, the same name has to load.
    EXPECT_EQ(thrownMessage([] { ReaderWriterOvm::loadModel("cache_late"); }),
              "ReaderWriterOvm::loadModel:Could not find data/models/cache_late.ovm\n");
    saveLodModel("cache_late");
    EXPECT_NE(ReaderWriterOvm::loadModel("cache_late")->getOsgNode(), nullptr);
}

TEST_F(ModelCacheTest, ACorruptFileFailsEveryTime)
{
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before it is loaded.
    std::ofstream("data/models/cache_corrupt.ovm", std::ios::binary) << "not a model";
    // The second attempt shows that the first failure left nothing in the cache that would then be
    // handed out as a model.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_THROW(ReaderWriterOvm::loadModel("cache_corrupt"), Exception) << attempt;
}

TEST_F(ModelCacheTest, NamesFromTheNetworkStayBelowTheModelFolder)
{
    saveLodModel("cache_named");
    std::filesystem::create_directories("elsewhere");
    // The path starts at the model folder, so two steps up lead to the directory created above.
    // The file really exists, which means only the check of the name can turn it down.
    saveModel(*root(0), "../../elsewhere/outside");
    for (const char* name : {"../../elsewhere/outside", "", "/tmp/x", "a//b", "cache_named/..", "a\\b"})
    {
        const std::string message = thrownMessage([&] { ReaderWriterOvm::loadModel(name); });
        // Position 0 means that the message starts with this text. It also tells a refused name
        // apart from a file that could not be found, which has another message.
        EXPECT_EQ(message.find("ReaderWriterOvm::loadModel:Invalid model name"), 0u)
            << name << ": " << message;
    }
}

// The file as stored (gzip), for byte comparisons and for writing the old
// version number into a file.
std::string unpacked(const std::string& path)
{
    gzFile file = gzopen(path.c_str(), "rb");
    std::string bytes;
    char buffer[4096];
    // gzread returns 0 at the end and -1 on an error, and both end the loop. If the file could not
    // be opened, the result is an empty string.
    for (int n; file && (n = gzread(file, buffer, sizeof(buffer))) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(n));
    if (file)
        gzclose(file);
    return bytes;
}

TEST_F(ModelCacheTest, AVersionOneFileIsReadButNeverWritten)
{
    saveLodModel("cache_old");
    std::string bytes = unpacked("data/models/cache_old.ovm");
    // The next lines write to bytes 4 to 7, so a short or unreadable file has to stop the test
    // here.
    ASSERT_GT(bytes.size(), 8u);
    // The version follows the magic number, little-endian.
    bytes[4] = 1;
    // With byte 4 set to 1 and the three higher bytes cleared, the little-endian number is exactly
    // 1, whatever version was written before.
    bytes[5] = bytes[6] = bytes[7] = 0;
    gzFile file = gzopen("data/models/cache_old.ovm", "wb");
    gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size()));
    gzclose(file);
    std::ifstream in("data/models/cache_old.ovm", std::ios::binary);
    // These are the compressed bytes as they lie on disk, not the unpacked ones, so even repacking
    // the same content could show up. The extra parentheses keep the line from being parsed as a
    // function declaration.
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    LogCapture log;
    EXPECT_NE(ReaderWriterOvm::loadModel("cache_old")->getOsgNode(), nullptr);
    EXPECT_TRUE(
        log.contains("Model data/models/cache_old.ovm is of format version 1; it is read as it is.\n"))
        << log.text();
    // A new stream is needed, because the first one has already been read to its end.
    std::ifstream after("data/models/cache_old.ovm", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), stored);
}

TEST_F(ModelCacheTest, TheReaderReadsOvmFilesOnly)
{
    osg::ref_ptr<ReaderWriterOvm> reader = new ReaderWriterOvm;
    // The extension matches in either case.
    EXPECT_TRUE(reader->acceptsExtension("OVM"));
    EXPECT_TRUE(reader->acceptsExtension("ovm"));
    EXPECT_FALSE(reader->acceptsExtension("osg"));
    EXPECT_STREQ(reader->className(), "Orvane Model .ovm reader");
    osg::ref_ptr<osg::Group> node = new osg::Group;
    LogCapture log;
    // Writing has to report an error, leave no file behind and log a message.
    EXPECT_EQ(reader->writeNode(*node, "data/models/written.ovm", nullptr).status(),
              osgDB::ReaderWriter::WriteResult::ERROR_IN_WRITING_FILE);
    EXPECT_FALSE(std::filesystem::exists("data/models/written.ovm"));
    EXPECT_TRUE(log.contains("Orvane Model writing not supportet yet.\n"));
}

TEST_F(ModelCacheTest, APlacedCopyEntersAndLeavesTheSceneAndTheUpdater)
{
    saveLodModel("cache_placed");
    osg::ref_ptr<OsgNodeWrapper> model = ReaderWriterOvm::loadModel("cache_placed");
    Matrix place;
    place.setTranslation(Vector(3, 4, 5));
    model->setTransform(place);
    EXPECT_FLOAT_EQ(model->getPosition().z_, 5.0f);
    model->setPosition(Vector(1, 2, 3));
    EXPECT_FLOAT_EQ(model->getPosition().x_, 1.0f);
    EXPECT_EQ(model->getLodDists(), (std::vector<float>{150.0f, 300.0f, 600.0f}));

    // The updater is shared and may already hold nodes, so the test compares with this count and
    // not with zero.
    const std::size_t registered = LodUpdater::instance().getNumNodes();
    model->addToScene();
    EXPECT_TRUE(SceneManager::instance().getDefaultGroup()->containsNode(model->getOsgNode()));
    EXPECT_EQ(LodUpdater::instance().getNumNodes(), registered + 1);
    // It leaves every group it hangs in, also one that holds it twice.
    osg::Group* root = SceneManager::instance().getRootNode();
    root->addChild(model->getOsgNode());
    root->addChild(model->getOsgNode());
    // The number of children apart from the two entries just added. If the root had 5 before, it
    // now has 7 and must return to 5, which fails if one entry stays or a neighbour is removed
    // too.
    const unsigned others = root->getNumChildren() - 2;
    model->removeFromScene();
    EXPECT_FALSE(SceneManager::instance().getDefaultGroup()->containsNode(model->getOsgNode()));
    EXPECT_FALSE(root->containsNode(model->getOsgNode()));
    EXPECT_EQ(root->getNumChildren(), others) << "the other nodes stay";
    // The node had three parent entries, one from the default group and two from the root, and all
    // must be gone.
    EXPECT_EQ(model->getOsgNode()->getNumParents(), 0u);
    EXPECT_EQ(LodUpdater::instance().getNumNodes(), registered);
}

TEST_F(ModelCacheTest, AnInstancedModelGivesAHiddenInstance)
{
    auto model = root(ovm::OVM_INSTANCED);
    add<ovm::MeshNode>(*model, "bush", "lod1")->getMeshes().push_back(quadMesh(0x01));
    saveModel(*model, "cache_instanced");
    osg::ref_ptr<OsgNodeWrapper> instance = ReaderWriterOvm::loadModel("cache_instanced");
    ASSERT_NE(dynamic_cast<InstanceProxy*>(instance.get()), nullptr);
    // An instance has no node of its own, since its geometry is drawn by the description it shares
    // with others. Callers therefore have to expect null here.
    EXPECT_EQ(instance->getOsgNode(), nullptr);
    EXPECT_EQ(instance->getLodLevel(), 3u);
}

// Level of detail ---------------------------------------------------------

TEST(LodUpdaterTest, LevelsSwitchWithHysteresis)
{
    const std::vector<float> dists = {100.0f, 200.0f, 400.0f};
    struct Case
    {
        float distance;
        unsigned current, expected;
    };
    // The current level shifts the limits. At 385, below the limit of 400, level 2 already gives
    // way to 3, while a node at level 0 goes to 2. From level 1 the change to 3 comes only between
    // 421 and 422. Past the last limit the result is 3, one more than the last real level, and an
    // unset level takes part like any other.
    const Case cases[] = {
        {94, 0, 0},
        {96, 0, 1},
        {94, 1, 0},
        {205, 0, 1},
        {205, 2, 2},
        {385, 0, 2},
        {385, 2, 3},
        {421, 1, 2},
        {422, 1, 3},
        {1000, 0, 3},
        {0, OsgNodeWrapper::LOD_UNSET, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LodUpdater::chooseLevel(dists, 1.0f, c.distance, c.current), c.expected)
            << c.distance << " from " << c.current;
    // The scale stretches every limit.
    EXPECT_EQ(LodUpdater::chooseLevel(dists, 2.0f, 150.0f, 0), 0u);
}

// Counts its evaluations; stands still at its place.
class CountingWrapper : public OsgNodeWrapper
{
public:
    explicit CountingWrapper(const Vector& position) : position_(position) {}
    void setLodLevel(unsigned level) override
    {
        // Counts every call, even if the level stays the same. The totals below rely on this,
        // because most evaluations there change nothing.
        ++updates_;
        level_ = level;
    }
    unsigned getLodLevel() const override { return level_; }
    // Same limits as in the table above, so levels can be worked out from the distance alone.
    std::vector<float> getLodDists() const override { return {100.0f, 200.0f, 400.0f}; }
    void setLodDists(const std::vector<float>&) override {}
    void setTransform(const Matrix&) override {}
    // Does nothing, so a wrapper gets into the updater only through an explicit addNode().
    void addToScene() override {}
    void removeFromScene() override {}
    Vector getPosition() const override { return position_; }
    void setPosition(const Vector& position) override { position_ = position; }
    float getRadius() const override { return 0.0f; }
    osg::Node* getOsgNode() override { return nullptr; }

    int updates_ = 0;
    unsigned level_ = 0;
    Vector position_;
};

TEST(LodUpdaterTest, AStillCameraUpdatesTwentyPerFrameAndAJumpUpdatesAll)
{
    // This test has no fixture to set the parameters, so it does so itself.
    setSceneTestParameters();
    LodUpdater& updater = LodUpdater::instance();
    // Drops whatever earlier tests left registered, which would otherwise use up part of the
    // twenty updates per frame.
    updater.clear();
    Vector camera(0, 0, 0);
    // Captured by reference, so assigning to camera later moves the viewer without setting the
    // source again.
    updater.setCameraPositionSource([&] { return camera; });
    // Runs while no node is registered, so it counts nothing. Without it the first counted frame
    // could take the step from an older position for a jump.
    updater.update(0.0f); // settles the previous camera position
    std::vector<osg::ref_ptr<CountingWrapper>> wrappers;
    for (int i = 0; i < 50; ++i)
    {
        wrappers.push_back(new CountingWrapper(Vector(static_cast<float>(i), 0, 0)));
        updater.addNode(wrappers.back().get());
    }
    auto total = [&] {
        int sum = 0;
        for (const auto& w : wrappers)
            sum += w->updates_;
        return sum;
    };
    // Two frames cover 40 of the 50 wrappers. The third takes the last 10, starts over from the
    // front and reaches 19 in all; the fourth is a full twenty again.
    const int per_frame[] = {20, 20, 19, 20};
    int before = 0;
    for (int expected : per_frame)
    {
        updater.update(0.016f);
        EXPECT_EQ(total() - before, expected);
        before = total();
    }
    // A move of 11 units within one frame counts as a jump: all 50 are updated at once and not
    // spread over several frames.
    camera = Vector(11, 0, 0);
    updater.update(0.016f);
    EXPECT_EQ(total() - before, 50);

    // Height alone changes nothing: 500 m up, still the nearest level.
    auto high = osg::ref_ptr<CountingWrapper>(new CountingWrapper(Vector(11, 500, 0)));
    // If height counted, a distance of 500 would lie past the last limit of 400 and give level 3.
    // The wrapper is passed in directly and never registered.
    updater.updateLodLevel(high.get());
    EXPECT_EQ(high->level_, 0u);
    // The updater outlives this test, so the wrappers and the source that refers to the local
    // camera are both taken out before they go out of scope. The checks above are EXPECTs, so a
    // failing one still gets here.
    updater.clear();
    updater.setCameraPositionSource(nullptr);
}

} // namespace
