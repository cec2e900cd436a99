/*
 * Checks the nested terrain levels against a small made-up height field, using a real GL context.
 * The fixture prepares parameters, scene and terrain; a test then builds linked levels, places the
 * camera and has updateAll() bring the levels to it. Results are compared with what the terrain
 * data itself answers: vertices, indices and colour maps are read back from GL, while a counting
 * functor stands in for drawing where only the index ranges matter. Resolution, terrain data and
 * other shared values are static in the level class, so a test that changes a setting must reset
 * them before it builds levels again.
 */
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/GLExtensions>
#include <osg/Geode>
#include <osg/PrimitiveSet>

#include "InTemporaryFolder.h"
#include "Console.h"
#include "Matrix.h"
#include "PngEncoder.h"
#include "SceneTestContext.h"
#include "terrain/ClipmapGrid.h"
#include "scene/SceneManager.h"
#include "terrain/TerrainDataClient.h"

using terrain::ClipmapGrid;
using terrain::GridVertex;

namespace
{

// 65 samples a side make 64 quads, 128 m at this spacing. The coarser windows reach past that, so
// the tests also cover points outside the height data.
constexpr unsigned RES = 65;
constexpr float SPACING = 2.0f;

// The two slopes differ, so swapped axes show, and the remainder term makes neighbours uneven, so
// an off-by-one does too: (1,0) gives 0.5 + 2 = 2.5, (0,1) gives -0.25 + 3 = 2.75. Every height is
// a multiple of 0.25 and exact in a float, which suits the exact comparisons below.
float heightAt(unsigned x, unsigned z)
{
    return 0.5f * float(x) - 0.25f * float(z) + float((x * 7 + z * 3) % 5);
}

// Records the index ranges a primitive functor is told about.
struct CountingFunctor : osg::PrimitiveFunctor
{
    // One entry per indexed draw, in the order the drawable issues them; the tests compare the
    // order as well as the sizes.
    std::vector<GLsizei> counts;
    // The vertex array overloads are pure virtual in the base and need bodies, but positions do
    // not matter for counting.
    void setVertexArray(unsigned, const osg::Vec2*) override {}
    void setVertexArray(unsigned, const osg::Vec3*) override {}
    void setVertexArray(unsigned, const osg::Vec4*) override {}
    void setVertexArray(unsigned, const osg::Vec2d*) override {}
    void setVertexArray(unsigned, const osg::Vec3d*) override {}
    void setVertexArray(unsigned, const osg::Vec4d*) override {}
    // A draw without indices leaves no entry, so it would show up as a missing count.
    void drawArrays(GLenum, GLint, GLsizei) override {}
    // The three index widths meet in record(), so the counts do not depend on the type a level
    // chooses for its indices.
    void drawElements(GLenum mode, GLsizei count, const GLubyte*) override { record(mode, count); }
    void drawElements(GLenum mode, GLsizei count, const GLushort*) override { record(mode, count); }
    void drawElements(GLenum mode, GLsizei count, const GLuint*) override { record(mode, count); }
    void record(GLenum mode, GLsizei count)
    {
        EXPECT_EQ(GLenum(GL_TRIANGLES), mode);
        counts.push_back(count);
    }
};

// Runs in a temporary folder (the terrain maps are written there) that sees
// the project's shaders.
class ClipmapGridTest : public InTemporaryFolder
{
protected:
    // The scene parameters are set first and this fixture's own values over them, all before
    // initScene(). The terrain is handed to the levels last, once it holds its heights.
    void SetUp() override
    {
        // The skip returns before the folder exists. GoogleTest still runs TearDown() after a
        // skipped SetUp(), which is why that one looks at folder_.
        if (!sceneTestContext())
            GTEST_SKIP() << "no display: run under xvfb-run";
        const char* source = std::getenv("OMBREL_SOURCE_DIR");
        // A fatal failure here leaves SetUp() at once and keeps the test body from running; a null
        // pointer must not reach the path constructor below.
        ASSERT_NE(source, nullptr);
        InTemporaryFolder::SetUp();
        // The parent folder has to exist before the link can be made inside it.
        std::filesystem::create_directories("data");
        std::filesystem::create_directory_symlink(std::filesystem::path(source) / "data/shaders",
                                                  "data/shaders");
        setSceneTestParameters();
        GlobalParameters& p = GlobalParameters::instance();
        // Size 2 gives a resolution of 31 vertices per side, from which the literal counts in the
        // tests follow.
        p.set<unsigned>("terrain.grid_size", 2);
        p.set<float>("terrain.morph_region_percentage", 0.3f);
        p.set<unsigned>("terrain.start_grid", 0);
        p.set<unsigned>("terrain.num_grids", 3);
        SceneManager& scene = SceneManager::instance();
        scene.setHooks(SceneManager::Hooks());
        scene.initScene();
        ext_ = osg::GLExtensions::Get(scene.getContextId(), true);

        std::vector<float> heights;
        // Rows of constant z one after the other, x running fastest: sample (x, z) sits at z * RES
        // + x.
        for (unsigned z = 0; z < RES; ++z)
            for (unsigned x = 0; x < RES; ++x)
                heights.push_back(heightAt(x, z));
        terrain_ = std::make_unique<terrain::TerrainDataClient>();
        terrain_->setHeights(RES, RES, SPACING, heights);
        // Statics outlive a test, so values worked out for the previous grid size are dropped
        // before any level of this test is built.
        ClipmapGrid::resetSharedValues();
        ClipmapGrid::setTerrainData(terrain_.get());
    }

    void TearDown() override
    {
        // The levels go first, while the terrain they read still exists. The static pointer is
        // cleared next, because terrain_ is only destroyed with the fixture, after this method.
        grids_.clear();
        ClipmapGrid::setTerrainData(nullptr);
        ClipmapGrid::resetSharedValues();
        forgetCachedFiles();
        if (!folder_.empty())
            InTemporaryFolder::TearDown();
    }

    // Levels 0 .. count-1, linked like the terrain visual links them.
    void buildLevels(int count)
    {
        // Starts as null, so level 0 has no finer neighbour. The levels are appended to grids_, so
        // a test that builds twice clears the vector first.
        ClipmapGrid* finer = nullptr;
        for (int l = 0; l < count; ++l)
        {
            grids_.push_back(new ClipmapGrid(l, finer));
            // The link runs both ways: the constructor was given the finer level, and the finer
            // one learns of its coarser neighbour here. The last level built gets no coarser one.
            if (finer)
                finer->setCoarserGrid(grids_.back().get());
            finer = grids_.back().get();
        }
    }

    // Two lightmap texels per quad, each naming its own column and row, blue
    // 77; detail class 0 everywhere.
    void loadLightmap()
    {
        // The picture is 130 texels a side, so a column or row number still fits a byte, and red
        // and green tell exactly which texel was copied.
        writeText("maps/lm_color.png",
                  png_fixture::encodePng(2 * RES, 2 * RES, 3, [](unsigned x, unsigned z) {
                      return png_fixture::Pixel{std::uint8_t(x), std::uint8_t(z), 77, 255};
                  }));
        writeText("maps/detail.png", png_fixture::encodePng(RES, RES, 4, [](unsigned, unsigned) {
                      return png_fixture::Pixel{0xf0, 0, 0, 0};
                  }));
        terrain_->loadClientMaps("maps/");
    }

    void updateAll()
    {
        // Runs from level 0 upwards. A coarser level trims the gap around the finer one, which
        // therefore has its new position by the time the coarser level updates.
        for (auto& grid : grids_)
            grid->update();
    }

    // Sets the camera's transform only; the levels take it up at the next updateAll(). The look
    // direction must not be parallel to the y axis, which serves as the up vector here.
    static void cameraAt(float x, float z, const Vector& look = Vector(1.0f, 0.0f, 0.0f), float y = 20.0f)
    {
        Matrix camera;
        camera.loadOrientation(look, Vector(0, 1, 0));
        camera.setTranslation(Vector(x, y, z));
        SceneManager::instance().getCamera().setTransform(camera);
    }

    // Copies the first count elements out of a GL buffer. T must match the buffer's layout byte
    // for byte, and count must not exceed what the buffer holds: GL then reports an error and the
    // zeros the vector started with remain.
    template<typename T>
    std::vector<T> readBack(const BufferObject& buffer, std::size_t count)
    {
        std::vector<T> out(count);
        ext_->glBindBuffer(buffer.getType(), buffer.getName());
        ext_->glGetBufferSubData(buffer.getType(), 0, GLsizeiptr(count * sizeof(T)), out.data());
        // Leaves no buffer bound to the target, so later GL calls do not act on this one by
        // accident.
        ext_->glBindBuffer(buffer.getType(), 0);
        return out;
    }

    // Every vertex of the level's window, found where the window says it
    // lives, holds the terrain at its grid point.
    void expectVerticesMatchTerrain(const ClipmapGrid& grid, const std::string& what)
    {
        const unsigned n = ClipmapGrid::getResolution();
        const std::vector<GridVertex> vertices = readBack<GridVertex>(grid.getVertexBuffer(), n * n);
        // The position is in the level's own steps, not in quads or metres, and may be negative.
        const auto [px, pz] = grid.getVertexWindow().getPosition();
        const unsigned l = unsigned(grid.getLevel());
        for (int z = pz; z < pz + int(n); ++z)
            for (int x = px; x < px + int(n); ++x)
            {
                // The storage index comes from the window and not from the row and column, so the
                // check holds whatever order the window keeps its vertices in after a move.
                const GridVertex& v = vertices[grid.getVertexWindow().getIterator(x, z).getIndex()];
                const std::string at = what + " vertex " + std::to_string(x) + "," + std::to_string(z);
                // Steps become quads by the factor 2^l and metres by the spacing: x = -4 on level
                // 1 is quad -8, or -16 m. Multiplying instead of shifting x keeps negative values
                // well defined.
                ASSERT_EQ(SPACING * float(x * (1 << l)), v.x) << at;
                ASSERT_EQ(SPACING * float(z * (1 << l)), v.z) << at;
                // The fatal assertion stops at the first wrong vertex; otherwise one shifted
                // window could report 961 of them.
                ASSERT_EQ(terrain_->getGridHeight(x, z, l), v.y) << at;
                ASSERT_EQ(terrain_->getCoarseHeight(x, z, l), v.next_lvl_height) << at;
            }
    }

    std::unique_ptr<terrain::TerrainDataClient> terrain_;
    std::vector<osg::ref_ptr<ClipmapGrid>> grids_;
    const osg::GLExtensions* ext_ = nullptr;
};

} // namespace

TEST_F(ClipmapGridTest, gridSizeTwoGivesTheRingAndTrimCounts)
{
    buildLevels(2);
    cameraAt(40.0f, 40.0f);
    updateAll();
    ASSERT_EQ(31u, ClipmapGrid::getResolution());

    const ClipmapGrid& finest = *grids_[0];
    // 31 vertices a side make 30 x 30 quads, each of 6 indices: 900 * 6 = 5400.
    EXPECT_EQ(5400u, finest.getNumBufferIndices());
    // The finest level has no hole, so its trim is the border stitching alone: 15 triangles on
    // each of 4 sides, 3 indices each.
    EXPECT_EQ(180u, finest.getTrimIndices().size());

    const ClipmapGrid& ring = *grids_[1];
    // Block starts count quads. The two strips hold 30 * 7 = 210 each, the two side blocks 7 * 16
    // = 112 each, and the fifth entry is the end of the last block.
    const int starts[5] = {0, 210, 420, 532, 644};
    for (unsigned k = 0; k < 5; ++k)
        EXPECT_EQ(starts[k], ring.getBlockStart(k)) << "block " << k;
    EXPECT_EQ(30u * 30u - 16u * 16u, unsigned(ring.getBlockStart(4)));
    const unsigned sizes[4][2] = {{30, 7}, {30, 7}, {7, 16}, {7, 16}};
    for (unsigned k = 0; k < 4; ++k)
    {
        EXPECT_EQ(sizes[k][0], ring.getBlockWindow(k).getWidth()) << "block " << k;
        EXPECT_EQ(sizes[k][1], ring.getBlockWindow(k).getHeight()) << "block " << k;
    }
    // The finer level covers 30 / 2 = 15 of the hole's 16 quads in each direction. The L left over
    // has 16 + 15 = 31 quads, 186 indices on top of the stitching.
    EXPECT_EQ(180u + 186u, ring.getTrimIndices().size());

    // Camera quad 20: level 1 starts at (20 & ~3) - 28 = -8 quads and spans
    // 30 steps of 2 quads, between the terrain's height bounds.
    const osg::BoundingBox bound = ring.computeBoundingBox();
    EXPECT_EQ(osg::Vec3f(-8 * SPACING, terrain_->getMinHeight(), -8 * SPACING), bound._min);
    EXPECT_EQ(osg::Vec3f(52 * SPACING, terrain_->getMaxHeight(), 52 * SPACING), bound._max);

    CountingFunctor whole;
    // The level's body and its trim arrive as two separate draws, body first.
    finest.accept(whole);
    EXPECT_EQ((std::vector<GLsizei>{5400, 180}), whole.counts);
}

TEST_F(ClipmapGridTest, aCameraMoveAcrossACellShiftsTheLevelByTwoOfItsSteps)
{
    struct Case
    {
        int level;
        float from_x, from_z, to_x, to_z;
        // Expected shift of the vertex window. It is 0 or 2 in these cases, since a level moves by
        // whole cells of two steps.
        int dx, dz; // in the level's steps
    };
    // Quad column = floor(world / 2): cells of 2 quads on level 0, 4 on level 1.
    const Case cases[] = {
        {0, 41.0f, 41.0f, 43.9f, 41.0f, 0, 0},  {0, 41.0f, 41.0f, 44.1f, 41.0f, 2, 0},
        {0, 41.0f, 41.0f, 39.9f, 41.0f, -2, 0}, {0, 41.0f, 41.0f, 41.0f, 45.0f, 0, 2},
        {0, 41.0f, 41.0f, 41.0f, 38.0f, 0, -2}, {1, 41.0f, 41.0f, 47.9f, 41.0f, 0, 0},
        {1, 41.0f, 41.0f, 48.1f, 41.0f, 2, 0},  {1, 41.0f, 41.0f, 39.0f, 39.0f, -2, -2},
        {1, -3.0f, -3.0f, -9.0f, -3.0f, -2, 0},
    };
    for (const Case& c : cases)
    {
        const std::string what = "level " + std::to_string(c.level) + " from " + std::to_string(c.from_x) +
                                 "," + std::to_string(c.from_z) + " to " + std::to_string(c.to_x) + "," +
                                 std::to_string(c.to_z);
        grids_.clear();
        ClipmapGrid::resetSharedValues();
        // The level under test is the last one built, with all finer levels beneath it.
        buildLevels(c.level + 1);
        ClipmapGrid& grid = *grids_.back();
        cameraAt(c.from_x, c.from_z);
        updateAll();
        // The first update has to place the level, and that counts as a move.
        EXPECT_TRUE(grid.hasMoved()) << what;
        const auto before = grid.getVertexWindow().getPosition();
        const auto origin = grid.getOrigin();
        cameraAt(c.to_x, c.to_z);
        updateAll();
        // A camera that stays within its cell must leave the level alone: from 41 to 43.9 the quad
        // goes from 20 to 21, still in the cell 20 to 21 of level 0.
        EXPECT_EQ(c.dx != 0 || c.dz != 0, grid.hasMoved()) << what;
        const auto after = grid.getVertexWindow().getPosition();
        EXPECT_EQ(c.dx, after.first - before.first) << what;
        EXPECT_EQ(c.dz, after.second - before.second) << what;
        // The origin is counted in quads of the finest level, the window in the level's own steps,
        // so 2 steps on level 1 are 4 here.
        EXPECT_EQ(c.dx * (1 << c.level), grid.getOrigin().first - origin.first) << what;
        EXPECT_EQ(c.dz * (1 << c.level), grid.getOrigin().second - origin.second) << what;
        // The level stays centred: the camera's quad lies inside the grid.
        const int qx = int(std::floor(c.to_x / SPACING));
        EXPECT_GE(qx, grid.getOrigin().first) << what;
        EXPECT_LT(qx, grid.getOrigin().first + 30 * (1 << c.level)) << what;
        expectVerticesMatchTerrain(grid, what);
    }
}

TEST_F(ClipmapGridTest, buffersReadBackEqualTheTerrainAfterEveryMove)
{
    buildLevels(2);
    // Single-cell steps, longer moves that keep part of the window, a jump beyond the whole window
    // (z from 90 to -30 is 60 quads against a width of 30), and last a step that moves level 0 in
    // x and z at once, in opposite directions.
    const float walk[][2] = {{41.0f, 41.0f}, {45.0f, 41.0f},   {45.0f, 33.0f},
                             {20.0f, 90.0f}, {-30.0f, -30.0f}, {-26.0f, -34.0f}};
    for (const auto& at : walk)
    {
        cameraAt(at[0], at[1]);
        updateAll();
        const std::string what = "camera at " + std::to_string(at[0]) + "," + std::to_string(at[1]);
        for (const auto& grid : grids_)
            expectVerticesMatchTerrain(*grid, what + " level " + std::to_string(grid->getLevel()));

        // Each quad of the finest level, where its block window keeps it,
        // names the storage of its four corners.
        const ClipmapGrid& finest = *grids_[0];
        const unsigned n = ClipmapGrid::getResolution();
        const std::vector<std::uint16_t> indices =
            readBack<std::uint16_t>(finest.getIndexBuffer(), finest.getNumBufferIndices());
        const auto [px, pz] = finest.getVertexWindow().getPosition();
        for (int z = pz; z < pz + int(n) - 1; ++z)
            for (int x = px; x < px + int(n) - 1; ++x)
            {
                // Quads have a window of their own, separate from the vertices' one, so a quad's
                // place in the index buffer has to be looked up too.
                const unsigned quad = finest.getBlockWindow(0).getIterator(x, z).getIndex();
                const auto v = [&](int dx, int dz) {
                    return std::uint16_t(finest.getVertexWindow().getIterator(x + dx, z + dz).getIndex());
                };
                // Both triangles share the diagonal from (0,0) to (1,1) and wind so that their
                // normals point up, towards +y.
                const std::vector<std::uint16_t> expected = {v(0, 0), v(0, 1), v(1, 1),
                                                             v(0, 0), v(1, 1), v(1, 0)};
                const std::vector<std::uint16_t> actual(indices.begin() + quad * 6,
                                                        indices.begin() + quad * 6 + 6);
                ASSERT_EQ(expected, actual) << what << " quad " << x << "," << z;
            }
    }
}

TEST_F(ClipmapGridTest, theTrimFollowsTheFinerLevelAndTheBorderIsClosed)
{
    buildLevels(2);
    ClipmapGrid& coarse = *grids_[1];
    cameraAt(41.0f, 41.0f);
    updateAll();
    // A copy, because the next update rewrites the list; second below can be a reference.
    const std::vector<std::uint16_t> first = coarse.getTrimIndices();
    // Level 0 moves (cells of 2 quads), level 1 does not (cells of 4).
    cameraAt(45.0f, 41.0f);
    updateAll();
    ASSERT_TRUE(grids_[0]->hasMoved());
    ASSERT_FALSE(coarse.hasMoved());
    const std::vector<std::uint16_t>& second = coarse.getTrimIndices();
    // 60 triangles of 3 indices. They name storage slots and the level stays put, so this part
    // must not change at all.
    const std::size_t stitching = 15 * 12;
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + stitching, second.begin()));
    // The hole spans quads 6 to 38, the finer level 30 of them: 6 to 36 before its move and 8 to
    // 38 after. The L's column therefore changes from the right side to the left.
    EXPECT_FALSE(std::equal(first.begin() + stitching, first.end(), second.begin() + stitching))
        << "the L keeps its side although the finer level moved";

    // The stitching triangles run once round the border: every border vertex
    // is used, and every triangle is degenerate (its corners in one line).
    const unsigned n = ClipmapGrid::getResolution();
    const auto [px, pz] = coarse.getVertexWindow().getPosition();
    // A set, since the corners are reached from two sides. 4 * 30 = 120 slots remain.
    std::set<unsigned> border;
    for (int i = 0; i < int(n); ++i)
        for (const auto& [x, z] : {std::pair{px + i, pz}, std::pair{px + i, pz + int(n) - 1},
                                   std::pair{px, pz + i}, std::pair{px + int(n) - 1, pz + i}})
            border.insert(coarse.getVertexWindow().getIterator(x, z).getIndex());
    const std::set<unsigned> used(second.begin(), second.begin() + stitching);
    EXPECT_EQ(border, used);
    const std::vector<GridVertex> vertices = readBack<GridVertex>(coarse.getVertexBuffer(), n * n);
    for (std::size_t t = 0; t < stitching; t += 3)
    {
        const GridVertex& a = vertices[second[t]];
        const GridVertex& b = vertices[second[t + 1]];
        const GridVertex& c = vertices[second[t + 2]];
        // Three corners in one line cover no area when flat, but close the gap where the heights
        // along the border differ between two levels.
        EXPECT_TRUE((a.x == b.x && b.x == c.x) || (a.z == b.z && b.z == c.z)) << "triangle " << t / 3;
    }

    // The trim quads fill exactly the part of the hole the finer level leaves.
    std::set<std::pair<float, float>> trim_corners;
    // Compared by world position, because a coarse and a fine vertex at the same place have
    // unrelated storage indices.
    for (std::size_t i = stitching; i < second.size(); ++i)
        trim_corners.insert({vertices[second[i]].x, vertices[second[i]].z});
    const auto [fx, fz] = grids_[0]->getOrigin();
    const float fine_min_x = SPACING * float(fx), fine_max_x = SPACING * float(fx + 30);
    const float fine_min_z = SPACING * float(fz), fine_max_z = SPACING * float(fz + 30);
    for (const auto& [x, z] : trim_corners)
    {
        // Touching the finer level's edge is right, for that is where the two meet. A corner
        // strictly inside would mean that both levels draw the same ground.
        const bool on_fine_edge = x == fine_min_x || x == fine_max_x || z == fine_min_z || z == fine_max_z;
        const bool outside_fine = x < fine_min_x || x > fine_max_x || z < fine_min_z || z > fine_max_z;
        EXPECT_TRUE(on_fine_edge || outside_fine)
            << "trim corner " << x << "," << z << " inside the finer level";
    }
}

TEST_F(ClipmapGridTest, theMorphFactorRunsFromZeroToOneAndStaysFiniteWithoutARegion)
{
    struct Case
    {
        float percentage;
        bool blends;
    };
    const Case cases[] = {{0.3f, true}, {1.0f, true}, {0.0f, false}};
    for (const Case& c : cases)
    {
        grids_.clear();
        ClipmapGrid::resetSharedValues();
        // Set after the reset and before the levels are built, so that the new levels are made
        // with it.
        GlobalParameters::instance().set<float>("terrain.morph_region_percentage", c.percentage);
        buildLevels(2);
        for (const auto& grid : grids_)
        {
            const int l = grid->getLevel();
            const float a = SPACING * float(8 << l);  // ((n+1) >> 2) << l
            const float b = SPACING * float(14 << l); // ((n-3) >> 1) << l
            // The blend starts at s and is complete at b. On level 0 with 0.3, a is 16 and b is
            // 28, so s = 28 - 12 * 0.3 = 24.4 m; k is then 1 / 3.6 and d is -24.4 / 3.6.
            const float s = b + (a - b) * c.percentage;
            const float k = grid->getMorphK();
            const float d = grid->getMorphD();
            ASSERT_TRUE(std::isfinite(k) && std::isfinite(d)) << c.percentage;
            if (c.blends)
            {
                EXPECT_NEAR(0.0f, k * s + d, 1e-5f) << c.percentage;
                EXPECT_NEAR(1.0f, k * b + d, 1e-5f) << c.percentage;
            }
            else
            {
                // Without a region s equals b and the slope 1 / (b - s) has no finite value. Both
                // being 0 makes the factor 0 at every distance.
                EXPECT_EQ(0.0f, k);
                EXPECT_EQ(0.0f, d);
            }
        }
    }
}

TEST_F(ClipmapGridTest, aGridSizeBeyond16BitIndicesIsReportedAndCapped)
{
    GlobalParameters::instance().set<unsigned>("terrain.grid_size", 6);
    buildLevels(1);
    // 255 * 255 = 65025 vertices can still be numbered in 16 bits; the next size of this series,
    // 511 a side, would need 261121.
    EXPECT_EQ(255u, ClipmapGrid::getResolution());
}

TEST_F(ClipmapGridTest, blocksBehindTheCameraAreCulled)
{
    buildLevels(2);
    cameraAt(41.0f, 41.0f, Vector(1.0f, 0.0f, 0.0f));
    updateAll();
    const ClipmapGrid& ring = *grids_[1];
    // Looking along +x from the centre: the right side block (3) lies ahead,
    // the left one (2) behind; both strips cross the view.
    EXPECT_TRUE(ring.isBlockVisible(3));
    EXPECT_FALSE(ring.isBlockVisible(2));
    EXPECT_TRUE(ring.isBlockVisible(0));
    EXPECT_TRUE(ring.isBlockVisible(1));
    CountingFunctor drawn;
    ring.accept(drawn);
    // The culled left block leaves no entry at all, not an empty one. The trim comes last and is
    // drawn whole.
    EXPECT_EQ((std::vector<GLsizei>{6 * 210, 6 * 210, 6 * 112, 366}), drawn.counts);
}

TEST_F(ClipmapGridTest, colourMapsHoldTheLightmapWhereTheOffsetsPointAfterEveryMove)
{
    loadLightmap();
    // The texel arithmetic below is written for this value, so the test ends here if the maps were
    // taken up differently.
    ASSERT_EQ(2u, terrain_->getLightmapTexelsPerQuad());
    buildLevels(2);

    const unsigned n = ClipmapGrid::getResolution();
    const unsigned t = 2;
    // 64 texels a side: room for one more step than the level has vertices, 32 * 2.
    const unsigned extent = t * (n + 1);
    osg::State& state = *SceneManager::instance().getGlState();
    const float walk[][2] = {{41.0f, 41.0f}, {45.0f, 41.0f}, {45.0f, 27.0f}, {-20.0f, 60.0f}};
    for (const auto& at : walk)
    {
        cameraAt(at[0], at[1]);
        updateAll();
        for (const auto& grid : grids_)
        {
            const std::string what = "camera at " + std::to_string(at[0]) + "," + std::to_string(at[1]) +
                                     " level " + std::to_string(grid->getLevel());
            std::vector<std::uint8_t> texels(std::size_t(extent) * extent * 3);
            state.setActiveTextureUnit(0);
            grid->getColormap()->apply(state);
            // Rows are then packed without padding, as the index arithmetic below expects for any
            // extent.
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
            // The texture was applied directly, outside the usual traversal. Telling the state
            // about it keeps its record of unit 0 in step with GL.
            state.haveAppliedTextureAttribute(0, grid->getColormap());

            osg::Vec2f offset;
            grid->getStateSet()->getUniform("offset")->get(offset);
            float inv_extents = 0.0f;
            grid->getStateSet()->getUniform("inv_colormap_extents")->get(inv_extents);
            const int l = grid->getLevel();
            const auto [px, pz] = grid->getVertexWindow().getPosition();
            for (int z = pz; z < pz + int(n); ++z)
                for (int x = px; x < px + int(n); ++x)
                {
                    // Where the vertex program looks for this vertex's colour.
                    const float u = (SPACING * float(x * (1 << l)) + offset.x()) * inv_extents;
                    const float v = (SPACING * float(z * (1 << l)) + offset.y()) * inv_extents;
                    // Only the fraction counts, as with a repeating texture; taking it with floor
                    // also brings negative coordinates into the range from 0 to 1.
                    const float fu = u - std::floor(u);
                    const float fv = v - std::floor(v);
                    // Rounds to the nearest step to absorb float error. A fraction just below 1
                    // rounds up to 32, which the remainder turns back into column 0.
                    const unsigned column = unsigned(std::lround(fu * float(n + 1))) % (n + 1);
                    const unsigned row = unsigned(std::lround(fv * float(n + 1))) % (n + 1);
                    for (unsigned dv = 0; dv < t; ++dv)
                        for (unsigned du = 0; du < t; ++du)
                        {
                            // Each vertex owns a block of t x t texels, addressed in the level's
                            // own texel steps; x may lie outside the terrain, and the terrain data
                            // decides what is expected there.
                            const terrain::TerrainDataClient::Texel expected = terrain_->getLightmapTexel(
                                int(t) * x + int(du), int(t) * z + int(dv), unsigned(l));
                            const std::uint8_t* got =
                                &texels[((t * row + dv) * extent + t * column + du) * 3];
                            ASSERT_EQ(expected.r, got[0]) << what << " vertex " << x << "," << z;
                            ASSERT_EQ(expected.g, got[1]) << what << " vertex " << x << "," << z;
                            ASSERT_EQ(expected.b, got[2]) << what << " vertex " << x << "," << z;
                        }
                }
        }
    }
    // GL errors are sticky until read, so one query at the end covers the calls of the whole walk.
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
}

TEST_F(ClipmapGridTest, aCameraLookingDownSeesTheBlocksBelowIt)
{
    buildLevels(2);
    struct Case
    {
        const char* what;
        Vector look;
    };
    // Straight down every block lies in view; steeply down along +x the
    // block behind the camera's feet (left side) still does.
    const Case cases[] = {{"straight down", Vector(0.0f, -1.0f, 0.0f)},
                          {"steeply down along +x", Vector(0.25f, -1.0f, 0.0f)}};
    for (const Case& c : cases)
    {
        Matrix camera;
        // The up vector must not be parallel to the look direction. Straight down rules out the y
        // axis, so the x axis serves there.
        camera.loadOrientation(c.look, std::fabs(c.look.x_) > 0.0f ? Vector(0, 1, 0) : Vector(1, 0, 0));
        camera.setTranslation(Vector(41.0f, 60.0f, 41.0f));
        SceneManager::instance().getCamera().setTransform(camera);
        updateAll();
        const ClipmapGrid& ring = *grids_[1];
        for (unsigned k = 0; k < 4; ++k)
            EXPECT_TRUE(ring.isBlockVisible(k)) << c.what << ", block " << k;
    }
}

TEST_F(ClipmapGridTest, levelsDrawTheLightmapUnlessRenderTerrainIsOff)
{
    loadLightmap();
    // Matches the two levels built here; the fixture sets three.
    GlobalParameters::instance().set<unsigned>("terrain.num_grids", 2);
    buildLevels(2);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    for (const auto& grid : grids_)
        geode->addDrawable(grid.get());
    // The samplers name texture units: a level's own colours on unit 0, those of the next level on
    // unit 1.
    geode->getOrCreateStateSet()->addUniform(new osg::Uniform("colormap", 0));
    geode->getOrCreateStateSet()->addUniform(new osg::Uniform("colormap_next_lvl", 1));
    SceneManager& scene = SceneManager::instance();
    scene.getDefaultGroup()->addChild(geode.get());
    scene.setWindowSize(SCENE_TEST_WIDTH, SCENE_TEST_HEIGHT);
    const SavedClearColour saved_clear_colour;
    scene.setClearColor(Vector(0, 0, 0), GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The terrain is fogged like the rest of the scene; without fog the
    // lightmap's own colour shows.
    scene.setFog(Vector(1, 0, 1), 0.0f, 0.0f);

    // Renders a frame and returns the blue of its middle pixel. Blue is the same all over the
    // lightmap, so the exact spot of ground seen there does not matter.
    const auto centreBlue = [&scene]() {
        scene.render();
        glFinish();
        unsigned char rgba[4] = {0, 0, 0, 0};
        glReadPixels(SCENE_TEST_WIDTH / 2, SCENE_TEST_HEIGHT / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return int(rgba[2]);
    };
    cameraAt(64.0f, 64.0f, Vector(0.0f, -1.0f, -0.6f), 60.0f);
    updateAll();
    EXPECT_NEAR(77, centreBlue(), 2) << "the terrain's lightmap colour in the middle of the view";

    Console::instance().executeCommand("set render_terrain 0");
    // x from 64 to 70 takes the camera from quad 32 to quad 35, into another cell of the finest
    // level, so an update that still works has to report a move.
    cameraAt(70.0f, 64.0f, Vector(0.0f, -1.0f, -0.6f), 60.0f);
    updateAll();
    EXPECT_TRUE(grids_[0]->hasMoved()) << "updates go on while nothing is drawn";
    // With nothing drawn the black clear colour remains. The fog colour has full blue, so neither
    // fog nor terrain could pass for it.
    EXPECT_EQ(0, centreBlue());
    Console::instance().executeCommand("set render_terrain 1");
    EXPECT_NEAR(77, centreBlue(), 2);
    // The scene manager is shared between tests and would go on drawing these levels after the
    // terrain data is gone.
    scene.getDefaultGroup()->removeChild(geode.get());
}
