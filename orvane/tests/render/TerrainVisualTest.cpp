/*
 * Checks how TerrainVisual turns a level's height data and detail records into a geode in the
 * scene, with clipmap levels, shader programs and instance placers. The fixture writes small
 * levels and textures and sets the grid parameters; a test then calls createGrids with the terrain
 * record and after it initStateSet with the detail records, in this order, since the state set
 * belongs to the geode createGrids makes. Some tests inspect the resulting graph, others render
 * frames and check linked programs or pixels. Global parameters, the scene manager and
 * ClipmapGrid's terrain pointer outlive a single test, so changes to them have to be undone or set
 * anew.
 */
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Camera>
#include <osg/Geode>
#include <osg/Image>
#include <osg/Program>
#include <osg/Group>
#include <osg/StateSet>
#include <osg/Texture2D>
#include <osg/Uniform>

#include "LogCapture.h"
#include "SceneTestContext.h"
#include "Scheduler.h"
#include "TerrainTestFolder.h"
#include "terrain/ClipmapGrid.h"
#include "instancing/InstancePlacer.h"
#include "scene/RootNodeUserData.h"
#include "render/SceneShadow.h"
#include "terrain/TerrainVisual.h"
#include "ovm/LevelData.h"

using terrain::ClipmapGrid;
using terrain::TerrainVisual;

namespace
{

// Takes receivers below the group the scene handed it, as the shadow map does.
class ReceivingShadow : public SceneShadow
{
public:
    explicit ReceivingShadow(osg::Group* receivers) : receivers_(receivers) {}
    void addReceiver(osg::Node* node) override { receivers_->addChild(node); }
    void addCaster(osg::Node*) override {}
    void removeCaster(osg::Node*) override {}
    void setLightDirection(const Vector&) override {}

private:
    // Not owned: the create_shadow hook passes the group in, and it has to outlive this shadow.
    osg::Group* receivers_;
};

// Builds one detail class. The class number is the record's position in the vector given to
// initStateSet, not anything stored here. With no grass name the record has a density but an empty
// grass list, so it names no model to load.
ovm::DetailTexture detailRecord(const std::string& file, float scale, float density,
                                const std::string& grass = std::string())
{
    ovm::DetailTexture texture;
    texture.name_ = file;
    texture.transform_.m_[0] = scale;
    // The one off-diagonal element makes the matrix asymmetric, so a transposed copy in the
    // tex_mat uniform would show up in the test that reads it back.
    texture.transform_.m_[1] = 0.5f;
    texture.transform_.m_[5] = scale;
    texture.transform_.m_[10] = 1.0f;
    texture.transform_.m_[12] = 99.0f; // the translation row is not part of the texture matrix
    texture.grass_density_ = density;
    if (!grass.empty())
    {
        ovm::GrassInfo info;
        info.model_ = grass;
        info.probability_ = 1.0f;
        texture.grass_.push_back(info);
    }
    return texture;
}

// The tests share this set-up: three levels from grid 0 and one instance layer. A test that needs
// other values sets them before createGrids or initStateSet, whichever reads them.
class TerrainVisualTest : public TerrainTestFolder
{
protected:
    void SetUp() override
    {
        TerrainTestFolder::SetUp();
        // The base class may have skipped the test; GTEST_SKIP there only leaves its own SetUp, so
        // this one has to stop by itself.
        if (IsSkipped())
            return;
        GlobalParameters& p = GlobalParameters::instance();
        p.set<unsigned>("terrain.grid_size", 2);
        p.set<float>("terrain.morph_region_percentage", 0.3f);
        p.set<unsigned>("terrain.start_grid", 0);
        p.set<unsigned>("terrain.num_grids", 3);
        setInstanceParameters();
        SceneManager::instance().setWindowSize(SCENE_TEST_WIDTH, SCENE_TEST_HEIGHT);
        saveInstancedModel("visual_tuft");
        writeTexture("data/levels/visual_a/detail_a.png");
        writeTexture("data/levels/visual_a/detail_b.png");
        writeTexture("data/levels/visual_b/detail_a.png");
        writeTintedTexture("data/levels/visual_a/tinted_a.png", 1, {-8, 10, -13});
        writeTintedTexture("data/levels/visual_a/tinted_b.png", 2, {5, 0, -5});
    }

    void TearDown() override
    {
        // The visual goes first because it was given a bare pointer to the record that terrain_
        // owns. Left to the destructor the order would be the reverse, as terrain_ is declared
        // after visual_. The static pointer in ClipmapGrid is cleared next, so that it does not
        // point to a freed record in the following test.
        visual_ = nullptr;
        terrain_.reset();
        ClipmapGrid::setTerrainData(nullptr);
        resetInstanceParameters();
        // createGrids sets the far plane from the size of the level, and the camera is shared with
        // later tests.
        SceneManager::instance().getCamera().setFar(1000.0f);
        TerrainTestFolder::TearDown();
    }

    // Red rises with x (100 to 107) and green with z (120 to 127), so the pattern is not one grey
    // plus a fixed tint. The terrain reads such textures class by class instead of packing them.
    static void writeTexture(const std::string& path)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        writeText(path, png_fixture::encodePng(8, 8, 3, [](unsigned x, unsigned z) {
                      return png_fixture::Pixel{std::uint8_t(100 + x), std::uint8_t(120 + z), 128, 255};
                  }));
    }

    // Noise around mid grey with a tint: a detail texture as levels have
    // them, which the terrain packs with the others of its scale.
    static void writeTintedTexture(const std::string& path, unsigned seed, const std::array<int, 3>& tint)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        writeText(path, png_fixture::encodePng(8, 8, 3, [seed, tint](unsigned x, unsigned z) {
                      // The remainder is 0 to 60, so grey lies between 98 and 158: texel (0, 0)
                      // with seed 1 gives 128 + 53 - 30 = 151. With the tints used here, -13 to
                      // 10, channels stay within 85 to 168 and the cast to a byte cannot wrap.
                      const int grey = 128 + int((x * 37u + z * 101u + seed * 53u) % 61u) - 30;
                      return png_fixture::Pixel{std::uint8_t(grey + tint[0]), std::uint8_t(grey + tint[1]),
                                                std::uint8_t(grey + tint[2]), 255};
                  }));
    }

    // Two finer levels and no instance layers: pictures of the ground alone.
    static void groundOnly()
    {
        // Has to run before createGrids and initStateSet, which read these values. It overrides
        // what SetUp chose, and the next SetUp sets all four again. The empty density list goes
        // with the zero layers.
        GlobalParameters& p = GlobalParameters::instance();
        p.set<unsigned>("terrain.grid_size", 3);
        p.set<unsigned>("terrain.num_grids", 2);
        p.set<unsigned>("instances.num_layers", 0);
        p.set<std::vector<float>>("instances.density_factor", {});
    }

    // A gentle slope whose height depends on the sample index, not on the spacing: sample (10, 20)
    // is 3 m high at any spacing. The detail word 0xf0 gives class 0 full weight and the other
    // classes none.
    std::unique_ptr<terrain::TerrainDataClient> level(const std::string& name, unsigned res, float spacing)
    {
        return makeLevel(
            name, res, spacing, [](unsigned x, unsigned z) { return 0.1f * float(x + z); },
            [](unsigned, unsigned) { return 0xf0u; });
    }

    // Searches the scene by node name and keeps the geodes, so an empty result means that the
    // terrain is out of the scene even if the visual still holds its objects. The pointers are
    // borrowed from the scene graph.
    static std::vector<osg::Geode*> geodesInScene()
    {
        std::vector<osg::Geode*> out;
        for (osg::Node* node : SceneManager::instance().findNodesByName("TerrainVisual"))
            if (auto* geode = node->asGeode())
                out.push_back(geode);
        return out;
    }

    static int intUniform(const osg::StateSet* state, const std::string& name)
    {
        const osg::Uniform* u = state->getUniform(name);
        // Stays -1 when the uniform is missing or is not an integer. No texture unit has that
        // number, so a comparison with the expected unit also proves that the uniform exists.
        int value = -1;
        if (u)
            u->get(value);
        return value;
    }

    osg::ref_ptr<TerrainVisual> visual_;
    std::unique_ptr<terrain::TerrainDataClient> terrain_;
};

// The expected distance is the diagonal of the square res * spacing, with 300 as the lower limit:
// 512 * 2 = 1024 gives 1024 * 1.41421 = 1448.155, while 64 * 1 gives only 90.5 and is raised to
// 300. The side counts samples, not quads: 257 * 2 = 514 gives 726.906, where 256 quads would give
// 724.08.
TEST_F(TerrainVisualTest, TheFarPlaneReachesAcrossTheLevelButNeverBelow300)
{
    struct Case
    {
        unsigned res;
        float spacing;
        float far;
    };
    const Case cases[] = {{512, 2.0f, 1448.155f}, {64, 1.0f, 300.0f}, {257, 2.0f, 726.9058f}};
    for (const Case& c : cases)
    {
        auto record = std::make_unique<terrain::TerrainDataClient>();
        record->setHeights(c.res, c.res, c.spacing, std::vector<float>(std::size_t(c.res) * c.res, 0.0f));
        GlobalParameters::instance().set<unsigned>("terrain.num_grids", 0);
        visual_ = new TerrainVisual;
        visual_->createGrids(record.get());
        EXPECT_NEAR(c.far, SceneManager::instance().getCamera().getFar(), 0.01f)
            << c.res << " x " << c.spacing;
        // The visual leaves the scene and is released here because the record it was given lives
        // only for this pass of the loop.
        visual_->removeFromScene();
        visual_ = nullptr;
    }
}

TEST_F(TerrainVisualTest, TheGeodeHoldsTheLevelsFinestFirstAndMovesThemEveryFrame)
{
    terrain_ = level("visual_a", 65, 1.0f);
    visual_ = new TerrainVisual;
    // Set after the visual is constructed but before createGrids, which is where the value takes
    // effect: the three levels are then numbered 1 to 3 instead of 0 to 2.
    GlobalParameters::instance().set<unsigned>("terrain.start_grid", 1);
    visual_->createGrids(terrain_.get());

    const std::vector<osg::Geode*> geodes = geodesInScene();
    ASSERT_EQ(1u, geodes.size());
    osg::Geode* geode = geodes[0];
    EXPECT_EQ(visual_->getGeode(), geode);
    EXPECT_EQ(visual_.get(), geode->getUpdateCallback());
    auto* user_data = dynamic_cast<RootNodeUserData*>(geode->getUserData());
    ASSERT_NE(nullptr, user_data);
    EXPECT_TRUE(user_data->flags_ & RootNodeUserData::RNUDF_RECEIVE_SHADOW);
    EXPECT_EQ(0, intUniform(geode->getStateSet(), "colormap"));
    EXPECT_EQ(1, intUniform(geode->getStateSet(), "colormap_next_lvl"));

    ASSERT_EQ(3u, geode->getNumDrawables());
    for (unsigned i = 0; i < 3; ++i)
    {
        EXPECT_EQ(visual_->getGrids()[i].get(), geode->getDrawable(i));
        EXPECT_EQ(int(i + 1), visual_->getGrids()[i]->getLevel());
    }
    EXPECT_EQ(terrain_.get(), ClipmapGrid::getTerrainData());

    // One update traversal moves every level to the camera.
    Matrix camera;
    camera.setTranslation(Vector(32.0f, 20.0f, 32.0f));
    SceneManager::instance().getCamera().setTransform(camera);
    (*visual_)(geode, nullptr);
    // The origin counts height samples, and with a spacing of 1 the camera stands at sample 32.
    // Origin plus half the level's extent is its centre, which may miss the camera by less than 4
    // << level samples: 8 on level 1 and 32 on level 3, as coarser levels move in larger steps.
    // Only the x axis is checked.
    for (const auto& grid : visual_->getGrids())
        EXPECT_LT(std::abs(grid->getOrigin().first +
                           int(ClipmapGrid::getResolution() << grid->getLevel()) / 2 - 32),
                  4 << grid->getLevel())
            << "level " << grid->getLevel();
}

// Zero levels and no terrain are different cases. With zero levels the geode exists and its update
// callback has to cope with having nothing to move; with a null record the geode, its place in the
// scene and the static terrain pointer all go.
TEST_F(TerrainVisualTest, NoLevelsMeansAnEmptyGeodeAndNoTerrainClearsEverything)
{
    terrain_ = level("visual_a", 65, 1.0f);
    GlobalParameters::instance().set<unsigned>("terrain.num_grids", 0);
    visual_ = new TerrainVisual;
    visual_->createGrids(terrain_.get());
    ASSERT_NE(nullptr, visual_->getGeode());
    EXPECT_EQ(0u, visual_->getGeode()->getNumDrawables());
    (*visual_)(visual_->getGeode(), nullptr);

    visual_->createGrids(nullptr);
    EXPECT_EQ(nullptr, visual_->getGeode());
    EXPECT_TRUE(geodesInScene().empty());
    EXPECT_EQ(nullptr, ClipmapGrid::getTerrainData());
    // Without a geode there is no state to fill (an assertion reports it).
    visual_->initStateSet({detailRecord("detail_a.png", 0.25f, 0.4f)}, "visual_a");
    EXPECT_TRUE(visual_->getPlacers().empty());
}

TEST_F(TerrainVisualTest, DetailTexturesTheirMatricesAndAMissingOneReported)
{
    terrain_ = level("visual_a", 65, 1.0f);
    visual_ = new TerrainVisual;
    visual_->createGrids(terrain_.get());
    LogCapture log;
    visual_->initStateSet({detailRecord("detail_a.png", 0.25f, 0.4f), detailRecord("missing.png", 0.5f, 0.4f),
                           detailRecord("detail_b.png", 0.125f, 0.4f)},
                          "visual_a");
    EXPECT_EQ(1u, log.count("Can't load terrain detail tex "));
    EXPECT_TRUE(log.contains("Can't load terrain detail tex missing.png\n")) << log.text();

    const osg::StateSet* state = visual_->getGeode()->getStateSet();
    // Class k is bound to unit 3 + k. The missing texture of class 1 leaves unit 4 empty, yet its
    // uniform still names that unit, and class 2 stays on unit 5 instead of moving up.
    for (unsigned k = 0; k < 3; ++k)
        EXPECT_EQ(int(k + 3), intUniform(state, "detail_tex" + std::to_string(k))) << k;
    EXPECT_NE(nullptr, state->getTextureAttribute(3, osg::StateAttribute::TEXTURE));
    EXPECT_EQ(nullptr, state->getTextureAttribute(4, osg::StateAttribute::TEXTURE));
    EXPECT_NE(nullptr, state->getTextureAttribute(5, osg::StateAttribute::TEXTURE));

    // The upper-left 3 × 3 block, rows as the engine's matrix has them.
    osg::Matrix3 m;
    ASSERT_NE(nullptr, state->getUniform("tex_mat0"));
    state->getUniform("tex_mat0")->get(m);
    const float expected[9] = {0.25f, 0.5f, 0.0f, 0.0f, 0.25f, 0.0f, 0.0f, 0.0f, 1.0f};
    // Walks the block row by row. Element 1 is row 0, column 1 and has to be the 0.5 from m_[1];
    // in a transposed matrix it would turn up as element 3. The 99 of the translation row must not
    // appear at all.
    for (int i = 0; i < 9; ++i)
        EXPECT_FLOAT_EQ(expected[i], m(i / 3, i % 3)) << "element " << i;
}

TEST_F(TerrainVisualTest, ASecondLevelReplacesGeodeLevelsTexturesAndPlacers)
{
    terrain_ = level("visual_a", 65, 1.0f);
    visual_ = new TerrainVisual;
    visual_->createGrids(terrain_.get());
    visual_->initStateSet(
        {detailRecord("detail_a.png", 0.25f, 0.4f, "visual_tuft"), detailRecord("detail_b.png", 0.5f, 0.2f)},
        "visual_a");
    ASSERT_EQ(1u, visual_->getPlacers().size());
    ASSERT_NE(nullptr, visual_->getPlacers()[0]);
    // The first placer is freed when the second level comes, and its address
    // may be handed out again: it is told apart by the detail classes it read.
    ASSERT_EQ(2u, visual_->getPlacers()[0]->getProbabilities().size());
    // These references keep the old geode and grid alive after they are replaced. That makes the
    // address comparisons below meaningful, as a freed address could be reused, and lets the test
    // look at the old geode's parents and callback.
    osg::ref_ptr<osg::Geode> first_geode = visual_->getGeode();
    osg::ref_ptr<ClipmapGrid> first_grid = visual_->getGrids()[0];

    // The new record stays in a local until the visual has switched to it. Assigning it to
    // terrain_ at once would free the first record while the visual's grids still refer to it.
    auto second = level("visual_b", 33, 2.0f);
    visual_->createGrids(second.get());
    visual_->initStateSet({detailRecord("detail_a.png", 0.25f, 0.4f, "visual_tuft")}, "visual_b");
    terrain_ = std::move(second);

    const std::vector<osg::Geode*> geodes = geodesInScene();
    ASSERT_EQ(1u, geodes.size());
    EXPECT_NE(first_geode.get(), geodes[0]);
    EXPECT_EQ(0u, first_geode->getNumParents());
    EXPECT_EQ(nullptr, first_geode->getUpdateCallback());
    EXPECT_NE(first_grid.get(), visual_->getGrids()[0].get());
    const osg::StateSet* state = geodes[0]->getStateSet();
    EXPECT_NE(nullptr, state->getUniform("tex_mat0"));
    // The first level had two classes. Anything of class 1 found here, be it matrix, sampler or
    // the texture on unit 4, would be left over from it.
    EXPECT_EQ(nullptr, state->getUniform("tex_mat1"));
    EXPECT_EQ(nullptr, state->getUniform("detail_tex1"));
    EXPECT_EQ(nullptr, state->getTextureAttribute(4, osg::StateAttribute::TEXTURE));
    ASSERT_EQ(1u, visual_->getPlacers().size());
    ASSERT_NE(nullptr, visual_->getPlacers()[0]);
    EXPECT_EQ(1u, visual_->getPlacers()[0]->getProbabilities().size());

    // Out of the scene, the grids stay until the visual goes.
    visual_->removeFromScene();
    EXPECT_TRUE(geodesInScene().empty());
    EXPECT_FALSE(visual_->getGrids().empty());
}

TEST_F(TerrainVisualTest, InstanceLayersOnePlacerEachAFailureKeepsTheRest)
{
    terrain_ = level("visual_a", 65, 1.0f);
    visual_ = new TerrainVisual;
    visual_->createGrids(terrain_.get());
    GlobalParameters& p = GlobalParameters::instance();
    const std::vector<ovm::DetailTexture> records = {
        detailRecord("detail_a.png", 0.25f, 0.4f, "visual_tuft")};

    p.set<unsigned>("instances.num_layers", 0);
    p.set<std::vector<float>>("instances.density_factor", {});
    // Counted after createGrids, so that a difference can only come from initStateSet: without
    // layers there must be no placer and no scheduled task either.
    const std::size_t tasks = Scheduler::instance().listTasks({}).size();
    visual_->initStateSet(records, "visual_a");
    EXPECT_TRUE(visual_->getPlacers().empty());
    EXPECT_EQ(tasks, Scheduler::instance().listTasks({}).size());

    p.set<unsigned>("instances.num_layers", 2);
    p.set<std::vector<float>>("instances.density_factor", {0.5f, 0.25f});
    visual_->initStateSet(records, "visual_a");
    ASSERT_EQ(2u, visual_->getPlacers().size());
    EXPECT_NE(nullptr, visual_->getPlacers()[0]);
    EXPECT_NE(nullptr, visual_->getPlacers()[1]);
    // Cells double in size from one layer to the next: the first layer has 100 / 20 = 5 m, the
    // second 10 m.
    EXPECT_FLOAT_EQ(10.0f, visual_->getPlacers()[1]->getCellSize());

    // A layer whose model is not instanced: logged, the levels stay.
    savePlainModel("visual_crate");
    LogCapture log;
    visual_->initStateSet({detailRecord("detail_a.png", 0.25f, 0.4f, "visual_crate")}, "visual_a");
    EXPECT_TRUE(log.contains("Perhaps it's not instanced?")) << log.text();
    // A failed layer keeps its place as a null entry, so an index still means the same layer. Code
    // that walks the placers has to test each for null.
    ASSERT_EQ(2u, visual_->getPlacers().size());
    EXPECT_EQ(nullptr, visual_->getPlacers()[0]);
    EXPECT_EQ(nullptr, visual_->getPlacers()[1]);
    EXPECT_EQ(3u, visual_->getGeode()->getNumDrawables());
}

TEST_F(TerrainVisualTest, WithShadowsTheTerrainIsAReceiverAndItsFinestLevelReadsTheShadow)
{
    // The parameter and the hook have to be in place before initScene, which sets up the shadow
    // through them. The terrain comes after that, since createGrids picks the receiver group and
    // the shadow program from the scene as it stands.
    GlobalParameters::instance().set<bool>("client.shadows.enabled", true);
    SceneManager& scene = SceneManager::instance();
    SceneManager::Hooks hooks;
    hooks.create_shadow = [](osg::Group* receivers) -> osg::ref_ptr<SceneShadow> {
        return new ReceivingShadow(receivers);
    };
    scene.setHooks(hooks);
    scene.initScene();
    scene.setWindowSize(SCENE_TEST_WIDTH, SCENE_TEST_HEIGHT);

    terrain_ = level("visual_a", 65, 1.0f);
    visual_ = new TerrainVisual;
    visual_->createGrids(terrain_.get());
    ASSERT_NE(nullptr, scene.getShadow());
    // Exactly one parent: a receiver hangs below the shadow's group instead of the ordinary scene,
    // not in both, or it would be drawn twice.
    ASSERT_EQ(1u, visual_->getGeode()->getNumParents());
    EXPECT_EQ(scene.getShadowReceiverGroup(), visual_->getGeode()->getParent(0));

    // The finest level's program is the shadow variant: it names the shadow
    // inputs, which the receiver group's state set provides.
    const auto* program = dynamic_cast<const osg::Program*>(
        visual_->getGrids()[0]->getStateSet()->getAttribute(osg::StateAttribute::PROGRAM));
    ASSERT_NE(nullptr, program);
    const auto* coarse = dynamic_cast<const osg::Program*>(
        visual_->getGrids()[1]->getStateSet()->getAttribute(osg::StateAttribute::PROGRAM));
    EXPECT_NE(program, coarse);
    bool reads_shadow = false;
    for (unsigned i = 0; i < program->getNumShaders(); ++i)
        if (program->getShader(i)->getShaderSource().find("#define SHADOW") != std::string::npos)
            reads_shadow = true;
    EXPECT_TRUE(reads_shadow);

    // Both variants compile and link on this GL.
    Matrix camera;
    camera.loadOrientation(Vector(1.0f, -0.5f, 0.2f), Vector(0, 1, 0));
    camera.setTranslation(Vector(20.0f, 15.0f, 20.0f));
    scene.getCamera().setTransform(camera);
    // A program is compiled and linked when a frame first applies it, so the frame has to come
    // before the isLinked checks, with a camera that looks down on the terrain.
    renderFrame();
    for (const auto& grid : visual_->getGrids())
    {
        const auto* used = dynamic_cast<const osg::Program*>(
            grid->getStateSet()->getAttribute(osg::StateAttribute::PROGRAM));
        ASSERT_NE(nullptr, used);
        const osg::Program::PerContextProgram* linked = used->getPCP(*scene.getGlState());
        ASSERT_NE(nullptr, linked) << "level " << grid->getLevel();
        EXPECT_TRUE(linked->isLinked()) << "level " << grid->getLevel();
    }

    // The visual leaves while the receiver group it hangs in still exists. Then the parameter and
    // hooks are reset and initScene runs again, so that later tests start with a scene without
    // shadows.
    visual_->removeFromScene();
    visual_ = nullptr;
    GlobalParameters::instance().set<bool>("client.shadows.enabled", false);
    scene.setHooks(SceneManager::Hooks());
    scene.initScene();
}

// A texture read costs every terrain pixel whatever the class's weight, so
// the program reads the classes up to the last one with a texture and no
// further; the program still builds with none.
TEST_F(TerrainVisualTest, TheProgramReadsNoDetailClassBeyondTheLastTexture)
{
    struct Case
    {
        std::vector<std::string> files;
        // Searched for as plain text in the shader sources. The closing line break makes the
        // number match as a whole, so that a search for 1 would not accept 10.
        const char* define;
        // The scale of every class after the first.
        float later_scale = 0.25f;
    };
    const std::string tinted = "tinted_a.png";
    // The number is the index of the last class with a texture plus one, not a count of textures:
    // a missing class 0 followed by detail_b.png still gives 2. Packing holds for tinted grey
    // textures of one scale, here with up to four classes and gaps among them. A second scale, a
    // fifth texture or one colour pattern in the set brings back one read per class.
    const Case cases[] = {
        // Colour patterns: one read per class.
        {{"detail_a.png", "detail_b.png"}, "#define DETAIL_CLASSES 2\n"},
        {{"detail_a.png", "missing.png"}, "#define DETAIL_CLASSES 1\n"},
        {{"missing.png", "detail_b.png"}, "#define DETAIL_CLASSES 2\n"},
        {{}, "#define DETAIL_CLASSES 0\n"},
        // Tinted grey patterns of one scale: one read for all.
        {{"tinted_a.png", "tinted_b.png"}, "#define DETAIL_PACKED\n"},
        {{"missing.png", "tinted_b.png", "missing.png", tinted}, "#define DETAIL_PACKED\n"},
        {{"tinted_a.png", "tinted_b.png"}, "#define DETAIL_CLASSES 2\n", 0.5f},
        {{tinted, tinted, tinted, tinted, tinted}, "#define DETAIL_CLASSES 5\n"},
        {{"tinted_a.png", "detail_b.png"}, "#define DETAIL_CLASSES 2\n"},
    };
    terrain_ = level("visual_a", 65, 1.0f);
    visual_ = new TerrainVisual;
    visual_->createGrids(terrain_.get());
    Matrix camera;
    camera.loadOrientation(Vector(1.0f, -0.5f, 0.2f), Vector(0, 1, 0));
    camera.setTranslation(Vector(20.0f, 15.0f, 20.0f));
    SceneManager::instance().getCamera().setTransform(camera);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.define);
        std::vector<ovm::DetailTexture> records;
        for (const std::string& file : c.files)
            records.push_back(detailRecord(file, records.empty() ? 0.25f : c.later_scale, 0.0f));
        LogCapture log;
        // Runs again and again on the same grids, so each case also checks that programs and
        // textures of the case before are replaced. The frame after it links the new programs.
        visual_->initStateSet(records, "visual_a");
        renderFrame();
        for (const auto& grid : visual_->getGrids())
        {
            const auto* program = dynamic_cast<const osg::Program*>(
                grid->getStateSet()->getAttribute(osg::StateAttribute::PROGRAM));
            ASSERT_NE(nullptr, program);
            unsigned defined = 0;
            for (unsigned i = 0; i < program->getNumShaders(); ++i)
                if (program->getShader(i)->getShaderSource().find(c.define) != std::string::npos)
                    ++defined;
            // The define has to be in every shader of the program, not just in one, so that all
            // its stages are built for the same classes.
            EXPECT_EQ(program->getNumShaders(), defined) << "level " << grid->getLevel();
            const osg::Program::PerContextProgram* linked =
                program->getPCP(*SceneManager::instance().getGlState());
            ASSERT_NE(nullptr, linked) << "level " << grid->getLevel();
            EXPECT_TRUE(linked->isLinked()) << "level " << grid->getLevel();
        }
        // Packed, one texture on the first detail unit serves every class.
        const osg::StateSet* state = visual_->getGeode()->getStateSet();
        const bool packed = std::string(c.define) == "#define DETAIL_PACKED\n";
        EXPECT_EQ(packed, state->getUniform("detail_tint0") != nullptr);
        if (packed)
            for (unsigned unit = 4; unit < 11; ++unit)
                EXPECT_EQ(nullptr, state->getTextureAttribute(unit, osg::StateAttribute::TEXTURE)) << unit;
    }
}

TEST_F(TerrainVisualTest, TheTerrainProgramReadsEachDetailClassFromItsNibble)
{
    // The detail word's class table: class k < 4 in the high nibble of byte
    // k, class k >= 4 in the low nibble of byte k - 4. Stripe k of a flat,
    // mid-grey level (x from 8k to 8k + 7) has full weight on class k only,
    // and class k's texture is a plain colour of its own: the program must
    // show stripe k in that colour. With textures for classes 0-3 only the
    // four pack into one, and the stripes of the others keep the colour
    // map's grey.
    groundOnly();
    // Class 2 gives 0x00f00000 and class 5 gives 0x00000f00, so each word sets a single nibble and
    // a wrong table entry shows another stripe's colour.
    const auto classWord = [](unsigned k) -> std::uint32_t {
        return k < 4 ? 0xf0u << (8 * k) : 0x0fu << (8 * (k - 4));
    };
    // Red climbs by 28 and green falls by 25 from class to class, well beyond the tolerance of 8
    // used below. The extremes, 226 in red for class 7 and 55 in green, still fit a byte.
    const auto classColour = [](unsigned k) {
        return png_fixture::Pixel{std::uint8_t(30 + 28 * k), std::uint8_t(230 - 25 * k),
                                  std::uint8_t(k % 2 ? 200 : 40), 255};
    };
    // The level has 65 samples a side, so x = 64 gives 64 / 8 = 8. The minimum puts it in class 7,
    // as a class 8 would shift a 32-bit value by 32 bits, which is undefined.
    terrain_ = makeLevel(
        "visual_classes", 65, 1.0f, [](unsigned, unsigned) { return 0.0f; },
        [&classWord](unsigned x, unsigned) { return classWord(std::min(x / 8, 7u)); },
        [](unsigned, unsigned) {
            return png_fixture::Pixel{128, 128, 128, 255};
        });
    std::vector<ovm::DetailTexture> records;
    for (unsigned k = 0; k < 8; ++k)
    {
        const std::string file = "class" + std::to_string(k) + ".png";
        writeText("data/levels/visual_classes/" + file,
                  png_fixture::encodePng(4, 4, 3,
                                         [&classColour, k](unsigned, unsigned) { return classColour(k); }));
        records.push_back(detailRecord(file, 0.25f, 0.0f));
    }
    SceneManager& scene = SceneManager::instance();
    scene.setFog(Vector(1, 0, 1), 0.0f, 0.0f);
    visual_ = new TerrainVisual;
    visual_->createGrids(terrain_.get());
    Matrix camera;
    // Almost straight down: a view direction exactly parallel to the up vector would leave the
    // sideways axis undefined, hence the small z part.
    camera.loadOrientation(Vector(0.0f, -1.0f, -0.001f), Vector(0, 1, 0));
    camera.setTranslation(Vector(32.0f, 40.0f, 32.0f));
    scene.getCamera().setTransform(camera);

    for (unsigned textured : {8u, 4u})
    {
        SCOPED_TRACE(std::to_string(textured) + " classes with a texture");
        visual_->initStateSet(std::vector<ovm::DetailTexture>(records.begin(), records.begin() + textured),
                              "visual_classes");
        // The first frame moves the levels to the new camera; the picture is taken from the
        // second, when they are in place.
        renderFrame();
        osg::ref_ptr<osg::Image> image = renderFrame();

        const osg::Camera* view = scene.getOsgCamera();
        const osg::Matrixd to_window = view->getViewMatrix() * view->getProjectionMatrix();
        for (unsigned k = 0; k < 8; ++k)
        {
            // The middle of stripe k on the ground, from x = 4 for class 0 to x = 60 for class 7,
            // away from the blended borders. OSG multiplies row vectors from the left, so view
            // comes before projection, and the product already includes the division by w. The
            // next two lines map -1..1 to pixels, with row 0 at the bottom as in the image.
            const osg::Vec3d ndc = osg::Vec3d(8.0 * k + 4.0, 0.0, 32.0) * to_window;
            const int px = int((ndc.x() + 1.0) * 0.5 * SCENE_TEST_WIDTH);
            const int py = int((ndc.y() + 1.0) * 0.5 * SCENE_TEST_HEIGHT);
            ASSERT_TRUE(px >= 0 && px < SCENE_TEST_WIDTH && py >= 0 && py < SCENE_TEST_HEIGHT)
                << "class " << k;
            const osg::Vec4 seen = image->getColor(px, py);
            const png_fixture::Pixel want =
                k < textured ? classColour(k) : png_fixture::Pixel{128, 128, 128, 255};
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(want[c] / 255.0, seen[c], 8.0 / 255.0) << "class " << k << " channel " << c;
        }
    }
}

// Packed or read one by one, the same detail textures give the same ground,
// where classes blend too: here classes 0 and 1 share every vertex in
// changing parts. A fifth class, of weight nothing, keeps the second picture
// from packing.
TEST_F(TerrainVisualTest, PackedDetailDrawsTheGroundTheClassesOwnTexturesDraw)
{
    groundOnly();
    terrain_ = makeLevel(
        "visual_a", 65, 1.0f, [](unsigned x, unsigned z) { return 0.05f * float(x) + 0.02f * float(z); },
        [](unsigned x, unsigned z) {
            // Byte 0's high nibble is class 0 and byte 1's is class 1, and the two weights add up
            // to 15 at each vertex. For x + z = 5 the word is 0x50 | 0xa000 = 0xa050, weights 5
            // and 10. Classes 2 to 4 have weight zero, so the records added for the second picture
            // cannot change the ground.
            const std::uint32_t first = (x + z) % 16;
            return (first << 4) | ((15 - first) << 12);
        });
    SceneManager& scene = SceneManager::instance();
    scene.setFog(Vector(1, 0, 1), 0.0f, 0.0f);
    visual_ = new TerrainVisual;
    visual_->createGrids(terrain_.get());
    Matrix camera;
    camera.loadOrientation(Vector(0.3f, -1.0f, 0.2f), Vector(0, 1, 0));
    camera.setTranslation(Vector(28.0f, 30.0f, 26.0f));
    scene.getCamera().setTransform(camera);

    std::vector<ovm::DetailTexture> records = {detailRecord("tinted_a.png", 0.25f, 0.0f),
                                               detailRecord("tinted_b.png", 0.25f, 0.0f)};
    osg::ref_ptr<osg::Image> pictures[2];
    for (osg::ref_ptr<osg::Image>& picture : pictures)
    {
        LogCapture log;
        visual_->initStateSet(records, "visual_a");
        renderFrame();
        picture = renderFrame();
        // The loop variable refers to the array element itself, so its address tells the first,
        // packed pass from the second.
        const bool packed = &picture == &pictures[0];
        EXPECT_EQ(packed, visual_->getGeode()->getStateSet()->getUniform("detail_tint0") != nullptr);
        EXPECT_EQ(packed, !log.contains("are read one by one")) << log.text();
        // Three more records make five, which is one too many to pack. In the second pass the size
        // is already 5 and nothing changes.
        records.resize(5, detailRecord("tinted_a.png", 0.25f, 0.0f));
    }
    ASSERT_EQ(pictures[0]->s(), pictures[1]->s());
    ASSERT_EQ(pictures[0]->t(), pictures[1]->t());
    double sum = 0.0;
    float largest = 0.0f;
    unsigned differing = 0;
    for (int y = 0; y < pictures[0]->t(); ++y)
        for (int x = 0; x < pictures[0]->s(); ++x)
        {
            const osg::Vec4 a = pictures[0]->getColor(x, y);
            const osg::Vec4 b = pictures[1]->getColor(x, y);
            for (int c = 0; c < 3; ++c)
            {
                const float d = std::fabs(a[c] - b[c]) * 255.0f;
                sum += d;
                largest = std::max(largest, d);
                // Counts channels that are off by more than half a step of 255; it serves only the
                // failure messages.
                differing += d > 0.5f ? 1 : 0;
            }
        }
    const double mean = sum / (3.0 * pictures[0]->s() * pictures[0]->t());
    EXPECT_LE(largest, 2.0f) << differing << " channels differ, mean " << mean;
    // The two limits catch different errors. A single wrong texel exceeds the largest difference
    // but hardly moves the mean, while a shift of one step in every channel stays under 2 yet
    // gives a mean of 1.
    EXPECT_LT(mean, 0.25) << differing << " channels differ, largest " << largest;
}

} // namespace
