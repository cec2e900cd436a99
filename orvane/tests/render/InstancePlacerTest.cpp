/*
 * Checks how one layer of scattered objects is laid out around the camera: a square of cells, each
 * with a fixed number of slots that are refilled as the camera moves. The fixture builds a level
 * whose slope, detail classes and models give each placement rule some ground of its own. A test
 * makes a placer, sets the camera and calls update(), which moves cells, fills slots and sets
 * their visibility; the assertions then read the cells and their instance records. Scatter is
 * random, so the checks are exact where a rule decides and use wide ranges where chance does. The
 * last test judges a rendered picture instead.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Image>

#include "AngleHelpers.h"
#include "Color.h"
#include "Exception.h"
#include "Scheduler.h"
#include "TerrainTestFolder.h"
#include "TestSeed.h"
#include "instancing/InstancePlacer.h"
#include "instancing/InstancedGeometryDescription.h"
#include "instancing/PlacedInstance.h"
#include "ovm/LevelData.h"

using terrain::InstancePlacer;
using terrain::PlacedInstance;

namespace
{

// 65 samples at 1 m make the 64 m level. The cell square is 105 m wide, so part of it lies beyond
// the terrain.
constexpr unsigned RES = 65;
// Ground from x = 48 on rises 3 m per metre: far steeper than 35 degrees.
constexpr unsigned SLOPE_START = 48;
// Cell size in metres that the shared instance settings are expected to give; the first test
// checks it, the others build on it.
constexpr float CELL = 5.0f;

// Makes one detail class from its density and pairs of model name and probability. The
// probabilities are weights and need not sum to 1.
ovm::DetailTexture record(float density, const std::vector<std::pair<std::string, float>>& grass)
{
    ovm::DetailTexture texture;
    texture.name_ = "unused.png";
    texture.grass_density_ = density;
    for (const auto& [model, prob] : grass)
    {
        ovm::GrassInfo info;
        info.model_ = model;
        info.probability_ = prob;
        texture.grass_.push_back(info);
    }
    return texture;
}

// A 64 m level: flat up to x = 48, a steep rise after; detail class 0 for
// z < 24, class 1 for z < 40, no class beyond.
class InstancePlacerTest : public TerrainTestFolder
{
protected:
    void SetUp() override
    {
        TerrainTestFolder::SetUp();
        // A skip in the base method only returns from that method. Without this check the scene
        // would be used although there is no display.
        if (IsSkipped())
            return;
        SceneManager& scene = SceneManager::instance();
        scene.setWindowSize(SCENE_TEST_WIDTH, SCENE_TEST_HEIGHT);
        setInstanceParameters();
        saveInstancedModel("placer_tuft_a");
        saveInstancedModel("placer_tuft_b");
        savePlainModel("placer_crate");
        terrain_ = makeLevel(
            "placer_field", RES, 1.0f,
            [](unsigned x, unsigned) { return x < SLOPE_START ? 0.0f : 3.0f * float(x - SLOPE_START); },
            [](unsigned, unsigned z) -> std::uint32_t { return z < 24   ? 0xf0u
                                                               : z < 40 ? 0xf000u
                                                                        : 0u; });
        // The position in this list is the class number the detail map refers to. No ground
        // carries the third class; it is there for the case of probabilities that sum to 0.
        records_ = {record(0.4f, {{"placer_tuft_a", 2.0f}}),
                    record(0.2f, {{"placer_tuft_a", 1.0f}, {"placer_tuft_b", 1.0f}}),
                    record(0.0f, {{"placer_tuft_b", 0.0f}})};
    }

    void TearDown() override
    {
        // The terrain goes before the base class takes down the environment it was made in.
        terrain_.reset();
        resetInstanceParameters();
        TerrainTestFolder::TearDown();
    }

    // Camera at (x, y, z) looking along +x; its frustum follows at once.
    static void cameraAt(float x, float z, float y = 3.0f)
    {
        Matrix camera;
        camera.loadOrientation(Vector(1, 0, 0), Vector(0, 1, 0));
        camera.setTranslation(Vector(x, y, z));
        Camera& c = SceneManager::instance().getCamera();
        c.setTransform(camera);
        c.applyModelview();
    }

    // The x and z of the cells' reference points, in cell order. Two such lists can be compared
    // index by index, which shows which cells were moved elsewhere.
    static std::vector<std::array<float, 2>> references(const InstancePlacer& placer)
    {
        std::vector<std::array<float, 2>> out;
        for (const auto& cell : placer.getCells())
            out.push_back({cell.reference[0], cell.reference[2]});
        return out;
    }

    std::unique_ptr<terrain::TerrainDataClient> terrain_;
    std::vector<ovm::DetailTexture> records_;
};

TEST_F(InstancePlacerTest, CellsSlotsAndProbabilitiesFollowTheSettingsAndTheRecords)
{
    InstancePlacer placer(0, terrain_.get(), records_, 1);
    // Resolution 20 is made odd; the cell size uses the value as read.
    EXPECT_EQ(21u, placer.getCellResolution());
    EXPECT_FLOAT_EQ(CELL, placer.getCellSize());
    // 5 m × 5 m · 0.4 (densest class) · 0.5 (layer factor) · 1.
    EXPECT_EQ(5u, placer.getSlotsPerCell());
    EXPECT_EQ(21u * 21u, placer.getCells().size());
    for (const auto& cell : placer.getCells())
        ASSERT_EQ(5u, cell.slots.size());
    // Counterpart of the next test, where a layer without slots has no task.
    EXPECT_TRUE(placer.hasUpdateTask());

    // The densest class fills every slot; half that density, half of them;
    // a class whose probabilities sum to 0 keeps them.
    const std::vector<std::vector<float>> expected = {{1.0f}, {0.25f, 0.25f}, {0.0f}};
    // A class gets its density divided by the highest one, shared out by weight. Class 1 has 0.2 /
    // 0.4 = 0.5, split 1 to 1 into 0.25 each; in class 0 the single weight of 2 is normalised to
    // 1. The sum of 0 in class 2 must not be divided by.
    ASSERT_EQ(expected.size(), placer.getProbabilities().size());
    for (std::size_t k = 0; k < expected.size(); ++k)
    {
        ASSERT_EQ(expected[k].size(), placer.getProbabilities()[k].size()) << "class " << k;
        for (std::size_t i = 0; i < expected[k].size(); ++i)
            EXPECT_FLOAT_EQ(expected[k][i], placer.getProbabilities()[k][i])
                << "class " << k << " model " << i;
    }
    // The same model in two classes shares one description, so these pointers can be compared to
    // tell which model a slot shows.
    EXPECT_EQ(placer.getModelDescription(0, 0), placer.getModelDescription(1, 0));
    EXPECT_NE(placer.getModelDescription(1, 0), placer.getModelDescription(1, 1));
    EXPECT_EQ(nullptr, placer.getModelDescription(7, 0));
}

TEST_F(InstancePlacerTest, WithoutDensityThereAreNoCellsAndNoTask)
{
    // A factor of 0 in the slot count: 25 * 0.4 * 0.5 * 0 = 0.
    GlobalParameters::instance().set<float>("instances.user_density", 0.0f);
    InstancePlacer placer(0, terrain_.get(), records_, 1);
    EXPECT_EQ(0u, placer.getSlotsPerCell());
    EXPECT_TRUE(placer.getCells().empty());
    EXPECT_FALSE(placer.hasUpdateTask());
    cameraAt(30.0f, 30.0f);
    // There is nothing to check afterwards; the call just has to cope with an empty list of cells.
    placer.update(0.1f);
}

TEST_F(InstancePlacerTest, BadSettingsAndModelsFailTheLayerWithTheirReason)
{
    struct Case
    {
        const char* what;
        // Changes the settings for one case, run just before the placer is made.
        std::function<void()> prepare;
        std::vector<ovm::DetailTexture> records;
        std::string message;
    };
    const Case cases[] = {
        {"density factors short of the layers",
         [] { GlobalParameters::instance().set<unsigned>("instances.num_layers", 2); }, records_,
         "density factor not specified for all layers."},
        {"a model that is not instanced",
         [] {},
         {record(0.4f, {{"placer_tuft_a", 1.0f}, {"placer_crate", 1.0f}})},
         "Error loading automatically placed object \"placer_crate\". Perhaps it's not instanced?"},
        {"no cells per side",
         [] { GlobalParameters::instance().set<unsigned>("instances.cell_resolution", 0); }, records_,
         "instances.cell_resolution must be above 0."},
    };
    for (const Case& c : cases)
    {
        // Puts back what the previous case changed, so that each case has only its own fault.
        setInstanceParameters();
        c.prepare();
        // Stays in place if the constructor throws nothing. Both checks below then fail, and the
        // second one prints this text.
        std::string message = "(nothing thrown)";
        std::string original;
        try
        {
            InstancePlacer placer(0, terrain_.get(), c.records, 1);
        }
        catch (Exception& e)
        {
            message = e.getMessage();
            original = e.getOriginalMessage();
        }
        // The bare reason and the full message are checked apart: the full one has to begin with
        // the place that threw, hence the search result of 0.
        EXPECT_EQ(c.message, original) << c.what;
        EXPECT_EQ(0u, message.find("InstancePlacer::InstancePlacer()")) << c.what << ": " << message;
    }
}

TEST_F(InstancePlacerTest, SlotsStandOnTheGroundAndShowTheModelsOfTheirClass)
{
    // Taken once and handed to the placer, so that the whole scatter depends on this one number.
    const unsigned seed = testSeed();
    InstancePlacer placer(0, terrain_.get(), records_, seed);
    cameraAt(30.0f, 30.0f);
    placer.update(0.1f);

    InstancedGeometryDescription* tuft_a = placer.getModelDescription(0, 0);
    InstancedGeometryDescription* tuft_b = placer.getModelDescription(1, 1);
    std::map<std::string, unsigned> counts;
    unsigned class1_slots = 0;
    for (const auto& cell : placer.getCells())
        for (const auto& slot : cell.slots)
        {
            const InstanceRecord* r = slot->getRecord();
            // Parked slots have a record too, so position and ground are checked for them as well.
            ASSERT_NE(nullptr, r);
            const float x = r->position[0];
            const float z = r->position[2];
            // Within its cell, on the ground, lit as the lightmap there.
            ASSERT_LE(std::fabs(x - cell.reference[0]), 0.5f * CELL);
            ASSERT_LE(std::fabs(z - cell.reference[2]), 0.5f * CELL);
            float height = 0.0f;
            Vector normal;
            terrain_->getHeightAndNormal(x, z, height, normal);
            ASSERT_FLOAT_EQ(height, r->position[1]);
            const Color lit = terrain_->getLightmapColor(x, z);
            // The slot's brightness is the strongest channel of the lightmap at its spot, not an
            // average.
            ASSERT_FLOAT_EQ(std::max({lit.r_, lit.g_, lit.b_}), r->value5);
            // Layer 0: one whole turn plus a turn drawn from [0, 1].
            ASSERT_GE(r->yaw, TWO_PI_F);
            ASSERT_LE(r->yaw, TWO_PI_F + 1.0f);
            ASSERT_GE(r->value4, 0.5f);
            ASSERT_LE(r->value4, 1.5f);

            // The y part of a unit normal is the cosine of the slope. 35 degrees gives 0.819; the
            // rise of 3 in 1 gives 1 / sqrt(10) = 0.316, well below it.
            const bool steep = normal.y_ < std::cos(deg2Rad(35.0f));
            const int cls = terrain_->getDominantDetailClass(x, z);
            InstancedGeometryDescription* shown = slot->getDescription();
            // Steepness or a missing class parks the slot before any probability comes in.
            if (steep || cls < 0)
            {
                ASSERT_TRUE(slot->isParked()) << x << "," << z;
                ++counts[steep ? "steep" : "bare"];
            }
            else if (cls == 0)
            {
                // Class 0 has a single model with probability 1, so none of its slots may be
                // empty.
                ASSERT_EQ(tuft_a, shown) << x << "," << z;
                ++counts["class 0"];
            }
            else
            {
                ++class1_slots;
                // Counts by outcome, with anything that is neither of the two models taken as
                // empty.
                ++counts[shown == tuft_a ? "class 1 a" : shown == tuft_b ? "class 1 b" : "class 1 empty"];
            }
        }
    // Each branch above must have been reached, or its assertions would have checked nothing.
    for (const char* kind : {"steep", "bare", "class 0", "class 1 a", "class 1 b", "class 1 empty"})
        EXPECT_GT(counts[kind], 0u) << kind;
    // Half the density of the densest class: about half of its slots show
    // a model, split between the two.
    ASSERT_GT(class1_slots, 200u);
    // The expected share is 0.5. With more than 200 slots its standard deviation is at most about
    // 0.035, so a margin of 0.15 leaves more than four of them for an unlucky seed.
    const float shown_share = float(counts["class 1 a"] + counts["class 1 b"]) / float(class1_slots);
    EXPECT_GT(shown_share, 0.35f);
    EXPECT_LT(shown_share, 0.65f);
}

TEST_F(InstancePlacerTest, TheSameSeedGivesTheSameScatterAnotherSeedAnother)
{
    const unsigned seed = testSeed();
    InstancePlacer first(0, terrain_.get(), records_, seed);
    InstancePlacer again(0, terrain_.get(), records_, seed);
    InstancePlacer other(0, terrain_.get(), records_, seed + 1);
    cameraAt(20.0f, 20.0f);
    // The same camera for all three, so that cell c and slot s mean the same place in each placer.
    for (InstancePlacer* p : {&first, &again, &other})
        p->update(0.1f);

    unsigned differing = 0;
    for (std::size_t c = 0; c < first.getCells().size(); ++c)
        for (std::size_t s = 0; s < first.getCells()[c].slots.size(); ++s)
        {
            const PlacedInstance& a = *first.getCells()[c].slots[s];
            const PlacedInstance& b = *again.getCells()[c].slots[s];
            // The cast is needed because getRecord() cannot be called on a const instance; nothing
            // is written through it.
            const InstanceRecord* ra = const_cast<PlacedInstance&>(a).getRecord();
            const InstanceRecord* rb = const_cast<PlacedInstance&>(b).getRecord();
            // Exact equality is right here: the same seed goes through the same arithmetic.
            ASSERT_EQ(ra->position[0], rb->position[0]);
            ASSERT_EQ(ra->position[2], rb->position[2]);
            ASSERT_EQ(ra->yaw, rb->yaw);
            ASSERT_EQ(ra->value4, rb->value4);
            ASSERT_EQ(a.getDescription(), b.getDescription());
            const InstanceRecord* ro = other.getCells()[c].slots[s]->getRecord();
            if (ro->position[0] != ra->position[0] || ro->position[2] != ra->position[2])
                ++differing;
        }
    // There are 441 cells of 5 slots. More than one slot per cell on average must have moved, so a
    // few chance differences are not enough.
    EXPECT_GT(differing, first.getCells().size());
}

TEST_F(InstancePlacerTest, AOneCellMoveRefillsOneColumnAJumpRefillsAll)
{
    InstancePlacer placer(0, terrain_.get(), records_, testSeed());
    cameraAt(30.0f, 30.0f);
    placer.update(0.1f);
    const auto before = references(placer);
    // The camera's cell (6, 6) sits in the middle: centres from -17.5 to 82.5.
    const auto [min_x, max_x] = std::minmax_element(before.begin(), before.end(),
                                                    [](const auto& a, const auto& b) { return a[0] < b[0]; });
    // The camera's cell runs from 30 to 35 with its centre at 32.5. Ten cells of 5 m lie on either
    // side: 32.5 - 50 = -17.5 and 32.5 + 50 = 82.5.
    EXPECT_FLOAT_EQ(-17.5f, (*min_x)[0]);
    EXPECT_FLOAT_EQ(82.5f, (*max_x)[0]);

    // Offsets of the slots relative to their cell, to see them kept.
    std::vector<std::vector<std::array<float, 2>>> offsets;
    for (const auto& cell : placer.getCells())
    {
        offsets.emplace_back();
        for (const auto& slot : cell.slots)
            offsets.back().push_back({slot->getRecord()->position[0] - cell.reference[0],
                                      slot->getRecord()->position[2] - cell.reference[2]});
    }

    // 35 / 5 = 7, exactly on the border, already belongs to the next cell.
    cameraAt(35.0f, 30.0f);
    placer.update(0.1f);
    const auto after = references(placer);
    unsigned changed = 0;
    for (std::size_t c = 0; c < after.size(); ++c)
    {
        // A cell that stays must keep its reference exactly; the smallest drift would count it as
        // changed and spoil the total of 21.
        if (after[c] == before[c])
            continue;
        ++changed;
        // The column that left at -17.5 comes back in at 87.5, same row.
        EXPECT_FLOAT_EQ(-17.5f, before[c][0]);
        EXPECT_FLOAT_EQ(87.5f, after[c][0]);
        EXPECT_FLOAT_EQ(before[c][1], after[c][1]);
        const auto& cell = placer.getCells()[c];
        for (std::size_t s = 0; s < cell.slots.size(); ++s)
        {
            // The slots travel with their cell and are not drawn anew. The tolerance covers the
            // rounding of the same offset added at -17.5 and at 87.5.
            EXPECT_NEAR(offsets[c][s][0], cell.slots[s]->getRecord()->position[0] - cell.reference[0], 1e-4f);
            EXPECT_NEAR(offsets[c][s][1], cell.slots[s]->getRecord()->position[2] - cell.reference[2], 1e-4f);
        }
    }
    EXPECT_EQ(21u, changed);

    // 21 cells of 5 m are the full width of the square, so the old and the new rows have nothing
    // in common: 82.5 was the last centre, 87.5 is the first. Only z is compared, as x stays the
    // same.
    cameraAt(35.0f, 30.0f + 21.0f * CELL);
    placer.update(0.1f);
    const auto jumped = references(placer);
    for (std::size_t c = 0; c < jumped.size(); ++c)
        EXPECT_NE(after[c][1], jumped[c][1]) << "cell " << c;
}

TEST_F(InstancePlacerTest, CellsOutsideTheViewAreHiddenThoseInsideDrawn)
{
    InstancePlacer placer(0, terrain_.get(), records_, testSeed());
    cameraAt(30.0f, 30.0f);
    placer.update(0.1f);
    unsigned behind = 0, ahead = 0;
    for (const auto& cell : placer.getCells())
        for (const auto& slot : cell.slots)
        {
            if (slot->isParked())
            {
                // A parked slot is hidden whatever the view, so it says nothing about culling and
                // is left out of both counts.
                ASSERT_EQ(InstancedGeometryDescription::HIDDEN_LEVEL, slot->getLodLevel());
                continue;
            }
            // Centres lie at 22.5 or less here, so even the near edge of such a cell is 5 m behind
            // the camera, which looks along +x from x = 30.
            if (cell.reference[0] < 25.0f)
            {
                ASSERT_EQ(InstancedGeometryDescription::HIDDEN_LEVEL, slot->getLodLevel())
                    << cell.reference[0] << "," << cell.reference[2];
                ++behind;
            }
            else if (cell.reference[0] > 40.0f && cell.reference[0] < 48.0f &&
                     std::fabs(cell.reference[2] - 30.0f) < 5.0f)
            {
                // Cells straight ahead, centred 12.5 m and 17.5 m away, have to be drawn in the
                // nearest detail level.
                ASSERT_EQ(0u, slot->getLodLevel()) << cell.reference[0] << "," << cell.reference[2];
                ++ahead;
            }
        }
    // Guards against a pass without evidence: with every slot parked the loop would have asserted
    // nothing.
    EXPECT_GT(behind, 0u);
    EXPECT_GT(ahead, 0u);

    // Turned round, the cells behind come into view.
    Matrix camera;
    camera.loadOrientation(Vector(-1, 0, 0), Vector(0, 1, 0));
    camera.setTranslation(Vector(30.0f, 3.0f, 30.0f));
    SceneManager::instance().getCamera().setTransform(camera);
    SceneManager::instance().getCamera().applyModelview();
    // The camera stays in its cell, so this update has no cells to move, yet it must work out the
    // visibility afresh.
    placer.update(0.1f);
    for (const auto& cell : placer.getCells())
        if (cell.reference[0] > 10.0f && cell.reference[0] < 20.0f &&
            std::fabs(cell.reference[2] - 30.0f) < 5.0f)
            for (const auto& slot : cell.slots)
                if (!slot->isParked())
                {
                    // The centres 12.5 and 17.5 were among those hidden above; now they are the
                    // near ones.
                    EXPECT_EQ(0u, slot->getLodLevel());
                }
}

} // namespace

namespace
{

// Seen from straight above a flat level, the objects of layer 1 (two
// whole turns in their yaw) show only in their ring, from one to two times
// the base draw distance of the instanced program (45 m with these
// settings: 9 half cells of 5 m), and fade in over the band before it.
TEST_F(InstancePlacerTest, AHigherLayerShowsOnlyInItsRingAroundTheCamera)
{
    GlobalParameters& p = GlobalParameters::instance();
    p.set<unsigned>("instances.num_layers", 2);
    // One factor per layer, or the constructor rejects the settings as in the test of bad
    // settings.
    p.set<std::vector<float>>("instances.density_factor", {0.5f, 0.5f});
    // A lit 2 m square lying on the ground, seen from either side.
    auto model = root(ovm::OVM_INSTANCED);
    auto mesh = quadMesh(0x01);
    for (std::size_t i = 0; i < mesh->getVertexData().size(); ++i)
    {
        const Vector v = mesh->getVertexData()[i];
        // Lays the upright unit quad flat: its x and y from 0 to 1 become x and z from -1 to 1.
        // The height of 0.1 m lifts it clear of y = 0.
        mesh->getVertexData()[i] = Vector(2.0f * v.x_ - 1.0f, 0.1f, 2.0f * v.y_ - 1.0f);
        mesh->getNormalData()[i] = Vector(0, 1, 0);
    }
    // The same two triangles in both windings, so that face culling cannot hide the tile from
    // above.
    mesh->getIndexData() = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
    add<ovm::MeshNode>(*model, "tile", "lod1,lod2,lod3")->getMeshes().push_back(std::move(mesh));
    saveModel(*model, "placer_tile");
    // 256 m a side with the camera over the middle, so ground reaches well beyond the ring's outer
    // edge at 90 m.
    auto flat = makeLevel(
        "placer_ring", 257, 1.0f, [](unsigned, unsigned) { return 0.0f; },
        [](unsigned, unsigned) { return 0xf0u; },
        [](unsigned, unsigned) {
            return png_fixture::Pixel{255, 0, 0, 255};
        });
    SceneManager& scene = SceneManager::instance();
    scene.setFog(Vector(0, 0, 1), 0.0f, 0.0f);
    scene.setLightDirection(Vector(0.0f, -1.0f, 0.0f));

    InstancePlacer placer(1, flat.get(), {record(0.4f, {{"placer_tile", 1.0f}})}, testSeed());
    Matrix camera;
    // The small z part keeps the look direction from being parallel to the up vector, which would
    // leave the orientation undefined.
    camera.loadOrientation(Vector(0.0f, -1.0f, -0.001f), Vector(0, 1, 0));
    camera.setTranslation(Vector(128.0f, 130.0f, 128.0f));
    scene.getCamera().setTransform(camera);
    scene.getCamera().applyModelview();
    placer.update(0.1f);
    renderFrame();
    osg::ref_ptr<osg::Image> image = renderFrame();

    // Pixels per metre on the ground, the view being 60 degrees high.
    const float scale = 0.5f * float(SCENE_TEST_HEIGHT) / (130.0f * std::tan(deg2Rad(30.0f)));
    unsigned inside = 0, ring = 0;
    for (int y = 0; y < image->t(); ++y)
        for (int x = 0; x < image->s(); ++x)
        {
            const osg::Vec4 c = image->getColor(x, y);
            if (c.r() + c.g() + c.b() < 1.5f)
                continue; // the dark background (no terrain is drawn here)
            // Distance on the ground from the point below the camera, measured from pixel centres.
            // The tiny tilt of the view is too small to matter.
            const float metres = std::hypot(float(x) + 0.5f - 0.5f * float(image->s()),
                                            float(y) + 0.5f - 0.5f * float(image->t())) /
                                 scale;
            // The limits keep clear of the edges: 32 m stays inside the band where tiles fade in,
            // and 50 to 85 m lies within the ring from 45 to 90 m. Pixels between 32 and 50 m are
            // not judged.
            if (metres < 32.0f)
                ++inside;
            else if (metres > 50.0f && metres < 85.0f)
                ++ring;
        }
    EXPECT_EQ(0u, inside);
    // Without this a picture with no tiles at all would pass the check above.
    EXPECT_GT(ring, 30u);
}

} // namespace
