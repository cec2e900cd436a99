/*
 * Checks terrain loading, validation and height lookups against small grids whose values can be
 * worked out by hand. Valid levels go through setHeights and save, then back through load; damaged
 * ones are written value by value so that the header can contradict the samples. The lookup tests
 * read grid, coarse, bilinear and bicubic heights inside and outside the grid, and probe the
 * surface with contact segments. The remaining tests pin down the state after a load: a repeated
 * name reads nothing, and a failure leaves an empty terrain. Files lie under the relative path
 * data/levels, so a level must be written before it is loaded.
 */
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ode/contact.h>

#include "InTemporaryFolder.h"
#include "Exception.h"
#include "Vector.h"
#include "serializer/Serializer.h"
#include "terrain/TerrainData.h"

using terrain::TerrainData;

namespace
{

// Supplies the two ways to put a level on disk: makeLevel goes through the terrain's own checks
// and writer, writeRaw bypasses both.
class TerrainDataTest : public InTemporaryFolder
{
protected:
    // A terrain of res x res samples with heights f(ix, iz), stored as level `name`.
    static void makeLevel(const std::string& name, std::uint32_t resX, std::uint32_t resZ, float spacing,
                          const std::function<float(int, int)>& f)
    {
        // Samples run row by row with x innermost, so sample (ix, iz) lands at index ix + resX *
        // iz. Swapping the loops would transpose the terrain.
        std::vector<float> samples;
        for (std::uint32_t iz = 0; iz < resZ; ++iz)
            for (std::uint32_t ix = 0; ix < resX; ++ix)
                samples.push_back(f(int(ix), int(iz)));
        TerrainData t;
        t.setHeights(resX, resZ, spacing, samples);
        std::filesystem::create_directories("data/levels/" + name);
        t.save("data/levels/" + name + "/terrain.hm");
    }

    // Header and samples value by value, for files no writer of ours makes.
    static void writeRaw(const std::string& name, std::uint32_t resX, std::uint32_t resZ, float spacing,
                         const std::vector<float>& samples)
    {
        // The header order is resX, resZ, highest, lowest, spacing. The bounds are fixed at 10 and
        // 0 here, so a sample outside 0 to 10 contradicts its own header.
        std::filesystem::create_directories("data/levels/" + name);
        serializer::Serializer s("data/levels/" + name + "/terrain.hm", serializer::SOF_WRITE);
        s.writeU32(resX);
        s.writeU32(resZ);
        s.writeFloat(10.0f);
        s.writeFloat(0.0f);
        s.writeFloat(spacing);
        for (float h : samples)
            s.writeFloat(h);
    }

    // Gives a different value to each sample while ix stays below 100, so a wrong index shows up
    // as a wrong height. Sample (4, 6) is 604; such whole numbers are exact in a float, which
    // permits exact comparison.
    static float distinct(int ix, int iz) { return float(ix) + 100.0f * float(iz); }
};

// Compares component by component with an absolute tolerance, since normalizing leaves rounding
// errors.
void expectVectorNear(const Vector& expected, const Vector& actual, float eps = 1e-5f)
{
    EXPECT_NEAR(expected.x_, actual.x_, eps);
    EXPECT_NEAR(expected.y_, actual.y_, eps);
    EXPECT_NEAR(expected.z_, actual.z_, eps);
}

// Zeroes the other fields and sets the depth, which is the value a later probe has to exceed
// before it may overwrite the contact.
dContactGeom contactWithDepth(double depth)
{
    dContactGeom c{};
    c.depth = depth;
    return c;
}

} // namespace

TEST_F(TerrainDataTest, SaveAndLoadRoundTrip)
{
    // The sides differ so that mixing up x and z cannot go unnoticed.
    makeLevel("round", 5, 7, 2.5f, distinct);
    TerrainData t;
    t.load("round");
    EXPECT_EQ("round", t.getName());
    EXPECT_EQ(5u, t.getResX());
    EXPECT_EQ(7u, t.getResZ());
    EXPECT_EQ(2.5f, t.getHorizontalSpacing());
    EXPECT_EQ(0.0f, t.getMinHeight());
    // The highest sample is the last one, (4, 6): 4 + 100 * 6 = 604. The bounds come out of the
    // samples, as makeLevel passes none.
    EXPECT_EQ(604.0f, t.getMaxHeight());
    for (int iz = 0; iz < 7; ++iz)
        for (int ix = 0; ix < 5; ++ix)
            ASSERT_EQ(distinct(ix, iz), t.getHeightData()[ix + 5 * iz]) << ix << "," << iz;
}

TEST_F(TerrainDataTest, GridAndCoarseHeights)
{
    // Nine samples a side make 8 the last index, which is even and therefore also exists at level
    // of detail 1, as index 4.
    makeLevel("grid", 9, 9, 1.0f, distinct);
    TerrainData t;
    t.load("grid");
    struct Case
    {
        int ix, iz;
        unsigned lod;
        float expected;
    };
    // An index is scaled by 2 to the power of lod, then clamped to the grid, and loses 0.1 for
    // each sample it lay outside, per axis. Index (5, 5) at lod 1 is sample (10, 10), two past the
    // edge on both axes, hence 808 - 0.2 - 0.2.
    const Case grid[] = {
        {-1, 0, 0, distinct(0, 0) - 0.1f},
        {9, 0, 0, distinct(8, 0) - 0.1f},
        {8, 0, 0, distinct(8, 0)},
        {3, 2, 1, distinct(6, 4)},
        {0, -2, 0, distinct(0, 0) - 0.2f},
        {-1, -1, 0, distinct(0, 0) - 0.2f},
        {5, 5, 1, distinct(8, 8) - 0.2f - 0.2f},
    };
    for (const Case& c : grid)
        EXPECT_FLOAT_EQ(c.expected, t.getGridHeight(c.ix, c.iz, c.lod))
            << c.ix << "," << c.iz << " lod " << c.lod;

    // An odd index has no sample on the next coarser grid, so its height is the mean of its even
    // neighbours: (204 + 202) / 2 = 203. With both indices even, as in the line after, the sample
    // itself is the answer.
    EXPECT_FLOAT_EQ((distinct(4, 2) + distinct(2, 2)) * 0.5f, t.getCoarseHeight(3, 2, 0));
    EXPECT_FLOAT_EQ(t.getGridHeight(2, 4, 0), t.getCoarseHeight(2, 4, 0));
    // Floor and ceiling of negative odd indices.
    EXPECT_FLOAT_EQ((t.getGridHeight(0, 0, 1) + t.getGridHeight(-1, 0, 1)) * 0.5f,
                    t.getCoarseHeight(-1, 0, 0));
}

TEST_F(TerrainDataTest, EdgeDropFallsOffOutsideTheGrid)
{
    // The last indices are 7 in x and 5 in z. The drops of both axes add up: (9, 7) is two past
    // each, giving -0.4. Half a step past the edge, at (7.5, 5.5), still costs nothing.
    makeLevel("drop", 8, 6, 1.0f, distinct);
    TerrainData t;
    t.load("drop");
    struct Case
    {
        float gx, gz, expected;
    };
    const Case cases[] = {
        {0, 0, 0},      {7.5f, 5.5f, 0}, {-2, 0, -0.2f},  {8, 0, -0.1f},
        {10, 3, -0.3f}, {3, 6, -0.1f},   {-1, -1, -0.2f}, {9, 7, -0.4f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.expected, t.getEdgeDrop(c.gx, c.gz)) << c.gx << "," << c.gz;
}

TEST_F(TerrainDataTest, FlatGridGivesConstantHeightAndUpNormal)
{
    const float h = 3.5f;
    makeLevel("flat", 16, 16, 2.0f, [h](int, int) { return h; });
    TerrainData t;
    t.load("flat");
    // Divided by the spacing of 2, x runs from grid position 1 to 13.95. A cubic lookup that takes
    // one sample before the cell and two after its start then stays within indices 0 to 15, so no
    // edge drop disturbs the result.
    for (float x : {2.0f, 7.3f, 20.0f, 27.9f})
        for (float z : {2.0f, 11.1f, 27.0f})
        {
            float height;
            Vector normal;
            t.getHeightAndNormal(x, z, height, normal);
            EXPECT_FLOAT_EQ(h, height);
            expectVectorNear(Vector(0, 1, 0), normal);
            t.getHeightAndNormalBicubic(x, z, height, normal);
            EXPECT_NEAR(h, height, 1e-5f);
            expectVectorNear(Vector(0, 1, 0), normal);
        }
    // Outside the grid the height drops but the normal does not tilt.
    float height;
    Vector normal;
    // World x of -20 is grid position -10, ten samples outside, so the drop is 10 * 0.1 = 1.
    t.getHeightAndNormal(-10.0f * 2.0f, 8.0f, height, normal);
    EXPECT_FLOAT_EQ(h - 1.0f, height);
    expectVectorNear(Vector(0, 1, 0), normal);
}

TEST_F(TerrainDataTest, BilinearAndBicubicAgreeOnARamp)
{
    const float spacing = 2.0f;
    makeLevel("ramp", 12, 10, spacing, [](int ix, int) { return float(ix); });
    TerrainData t;
    t.load("ramp");
    // The ramp rises 1 per sample, which is 1 per 2 units of distance. Its normal is therefore
    // (-1, 2, 0) before normalizing, leaning away from the rise.
    Vector expectedNormal(-1.0f, spacing, 0.0f);
    expectedNormal.normalize();
    // The positions are in grid units, so the expected height equals gx: position 2.25 is world x
    // 4.5 and must give 2.25. Whole and fractional positions both occur, to cover samples and the
    // spaces between them.
    for (float gx : {1.0f, 2.25f, 4.5f, 7.75f, 9.9f})
        for (float gz : {1.0f, 3.3f, 7.9f})
        {
            SCOPED_TRACE(std::to_string(gx) + "," + std::to_string(gz));
            float linear, cubic;
            Vector nLinear, nCubic;
            t.getHeightAndNormal(gx * spacing, gz * spacing, linear, nLinear);
            t.getHeightAndNormalBicubic(gx * spacing, gz * spacing, cubic, nCubic);
            EXPECT_NEAR(gx, linear, 1e-4f);
            EXPECT_NEAR(linear, cubic, 1e-4f);
            expectVectorNear(expectedNormal, nLinear);
            expectVectorNear(expectedNormal, nCubic);
        }
}

TEST_F(TerrainDataTest, BicubicNormalIsLevelAlongAClampedAxis)
{
    makeLevel("slope", 10, 10, 1.0f, [](int ix, int iz) { return float(ix) + 0.5f * float(iz); });
    TerrainData t;
    t.load("slope");
    float height;
    Vector normal;
    // x lies before the first sample, so the height no longer varies with x and that component
    // must be exactly zero. z is still inside, where the rise of 0.5 per sample tilts the normal
    // towards negative z. The second lookup reverses the roles, with z past the last index 9.
    t.getHeightAndNormalBicubic(-5.0f, 4.0f, height, normal);
    EXPECT_EQ(0.0f, normal.x_);
    EXPECT_LT(normal.z_, 0.0f);
    t.getHeightAndNormalBicubic(4.0f, 30.0f, height, normal);
    EXPECT_LT(normal.x_, 0.0f);
    EXPECT_EQ(0.0f, normal.z_);
}

TEST_F(TerrainDataTest, SegmentProbeKeepsTheFurthestContact)
{
    // The surface is level at height 2. One contact object passes through all the probes below, so
    // each expectation depends on the depth left by the ones before it.
    makeLevel("probe", 8, 8, 1.0f, [](int, int) { return 2.0f; });
    TerrainData t;
    t.load("probe");
    const Vector up(0, 1, 0);

    // Pointing down into the terrain: no contact, nothing changed.
    dContactGeom contact = contactWithDepth(0.0);
    EXPECT_FALSE(t.intersectSegment(contact, Vector(3, 5, 3), Vector(0, -1, 0), 0.0f, false));
    EXPECT_EQ(0.0, contact.depth);

    // From 0.5 below the surface upwards: the plane lies 0.5 further on.
    EXPECT_TRUE(t.intersectSegment(contact, Vector(3, 1.5f, 3), up, 0.0f, false));
    EXPECT_FLOAT_EQ(0.5f, float(contact.depth));
    EXPECT_FLOAT_EQ(2.0f, float(contact.pos[1]));
    EXPECT_EQ(1.0, contact.normal[1]);

    // A shallower probe does not replace it; a deeper one does.
    EXPECT_FALSE(t.intersectSegment(contact, Vector(3, 1.8f, 3), up, 0.0f, true));
    EXPECT_FLOAT_EQ(0.5f, float(contact.depth));
    EXPECT_TRUE(t.intersectSegment(contact, Vector(4, 0.5f, 4), up, 0.25f, true));
    EXPECT_FLOAT_EQ(1.5f, float(contact.depth));

    // Parallel to the tangent plane the plane is never reached; the contact
    // keeps its finite values.
    EXPECT_FALSE(t.intersectSegment(contact, Vector(3, 1.0f, 3), Vector(1, 0, 0), 0.0f, false));
    EXPECT_FLOAT_EQ(1.5f, float(contact.depth));
}

TEST_F(TerrainDataTest, LoadingTheSameLevelAgainReadsNothingAndAnotherReplacesIt)
{
    makeLevel("first", 4, 4, 1.0f, [](int, int) { return 1.0f; });
    makeLevel("second", 6, 5, 1.0f, [](int, int) { return 2.0f; });
    TerrainData t;
    t.load("first");
    // With the file gone, the second load can succeed only if it recognizes the name and does not
    // open the file.
    std::filesystem::remove("data/levels/first/terrain.hm");
    EXPECT_NO_THROW(t.load("first"));
    EXPECT_EQ(4u, t.getResX());
    // The other level differs in size as well as height, so leftovers of the first would be
    // noticed in either.
    t.load("second");
    EXPECT_EQ("second", t.getName());
    EXPECT_EQ(6u, t.getResX());
    EXPECT_EQ(2.0f, t.getGridHeight(1, 1, 0));
}

TEST_F(TerrainDataTest, FailedLoadLeavesAnEmptyTerrainAndCanBeRetried)
{
    TerrainData t;
    try
    {
        // Nothing has created this level yet. FAIL records the error and returns from the test, so
        // the handler does not see it.
        t.load("later");
        FAIL() << "no exception";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ("Couldn't load hm file from data/levels/later/", e.getMessage());
    }
    EXPECT_EQ("", t.getName());
    EXPECT_EQ(nullptr, t.getHeightData());
    // Lookups on an empty terrain answer without reading any sample.
    float height = -1.0f;
    Vector normal;
    t.getHeightAndNormal(1.0f, 1.0f, height, normal);
    EXPECT_EQ(0.0f, height);
    EXPECT_EQ(0.0f, t.getGridHeight(2, 2, 0));

    // The retry uses the same name on the same object. It works because the failure cleared the
    // name; a name left in place would make this load look like a repeat and read nothing.
    makeLevel("later", 4, 4, 1.0f, [](int, int) { return 7.0f; });
    t.load("later");
    EXPECT_EQ(7.0f, t.getGridHeight(1, 1, 0));
}

// Corrupt files end with a clear exception, never with a huge allocation or a
// read past the samples.
TEST_F(TerrainDataTest, CorruptFilesGiveClearExceptions)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        // The expected text is a fragment, searched for within the message, so the case also shows
        // which check refused the file.
        const char* name;
        std::uint32_t resX, resZ;
        float spacing;
        std::vector<float> samples;
        const char* expected;
    };
    // Cases without samples must be refused from the header alone. 8000 x 8000 passes the count
    // limit and so has to fail on reading, as 64 million samples are announced and 16 are there.
    // In the height cases the odd value is at index 5, which is sample (1, 1).
    const Case cases[] = {
        {"truncated", 4, 4, 1.0f, std::vector<float>(15, 1.0f), "Couldn't read from file"},
        {"counts beyond the file", 8000, 8000, 1.0f, std::vector<float>(16, 1.0f), "Couldn't read from file"},
        {"counts beyond any terrain", 0x10000, 0x10000, 1.0f, {}, "more than a terrain may have"},
        // 65536 x 65537 is 65536 in 32 bits: a check in 32 bits would let it through.
        {"product over 32 bits", 0x10000, 0x10001, 1.0f, {}, "more than a terrain may have"},
        {"too small for the lookups", 3, 3, 1.0f, std::vector<float>(9, 1.0f), "at least 4 x 4"},
        {"no samples", 0, 0, 1.0f, {}, "at least 4 x 4"},
        {"zero spacing", 4, 4, 0.0f, std::vector<float>(16, 1.0f), "invalid sample spacing"},
        {"non-finite spacing", 4, 4, nan, std::vector<float>(16, 1.0f), "invalid sample spacing"},
        // Finer than the physics' heightfield collision can index.
        {"spacing too fine", 4, 4, 3e-23f, std::vector<float>(16, 1.0f), "invalid sample spacing"},
        {"non-finite height",
         4,
         4,
         1.0f,
         {1, 1, 1, 1, 1, nan, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         "non-finite height"},
        // The stated bounds (0 to 10) size the physics' collision grid.
        {"height above the bounds",
         4,
         4,
         1.0f,
         {1, 1, 1, 1, 1, 11, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         "outside its bounds"},
        {"height below the bounds",
         4,
         4,
         1.0f,
         {1, 1, 1, 1, 1, -1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         "outside its bounds"},
        // The physics library aborts on a heightfield reaching some 5e9 m out.
        {"extent beyond the world", 4, 4, 1e9f, std::vector<float>(16, 1.0f), "reaches beyond"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        writeRaw("bad", c.resX, c.resZ, c.spacing, c.samples);
        // A fresh object for each case, since the level name stays the same throughout and must
        // not pass for one already loaded.
        TerrainData t;
        try
        {
            t.load("bad");
            // Unlike FAIL this does not return, so the remaining cases still run.
            ADD_FAILURE() << "no exception";
        }
        catch (const Exception& e)
        {
            EXPECT_NE(std::string::npos, e.getMessage().find(c.expected)) << e.getMessage();
        }
        EXPECT_EQ("", t.getName());
        EXPECT_EQ(0u, t.getResX());
    }
}

TEST_F(TerrainDataTest, LevelNameMustBeOnePlainPathComponent)
{
    makeLevel("ok", 4, 4, 1.0f, [](int, int) { return 1.0f; });
    std::filesystem::create_directories("data/elsewhere");
    // A valid file now lies where "../elsewhere" leads, and "ok/" leads to one too. Both would
    // load if the name were merely pasted into the path, so the exception must come from the name.
    // The empty name also equals what an empty terrain reports, and must not be taken for a
    // repeated load.
    std::filesystem::copy_file("data/levels/ok/terrain.hm", "data/elsewhere/terrain.hm");
    for (const char* name : {"../elsewhere", "ok/", "", ".."})
    {
        TerrainData t;
        EXPECT_THROW(t.load(name), Exception) << name;
        EXPECT_EQ(0u, t.getResX()) << name;
    }
}

// A file whose lowest height lies above its highest, or whose heights reach
// beyond the world, made the physics library abort when the game state built
// its collision grid from it.
TEST_F(TerrainDataTest, BoundsThePhysicsCannotHoldAreRefused)
{
    struct Case
    {
        const char* name;
        float max, min;
        const char* expected;
    };
    const Case cases[] = {{"inverted", 0.0f, 10.0f, "above its highest"},
                          {"too high", 1e10f, 0.0f, "reaches beyond"},
                          {"too low", 0.0f, -1e10f, "reaches beyond"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories("data/levels/bounds");
        {
            // The inner block ends the serializer's life before the load opens the same file.
            serializer::Serializer s("data/levels/bounds/terrain.hm", serializer::SOF_WRITE);
            s.writeU32(4);
            s.writeU32(4);
            // Highest comes before lowest. The samples all equal the highest value, so in the last
            // two cases they agree with the header and only the size of the bounds is at fault.
            s.writeFloat(c.max);
            s.writeFloat(c.min);
            s.writeFloat(1.0f);
            for (int i = 0; i < 16; ++i)
                s.writeFloat(c.max);
        }
        TerrainData t;
        try
        {
            t.load("bounds");
            ADD_FAILURE() << "no exception";
        }
        catch (const Exception& e)
        {
            EXPECT_NE(std::string::npos, e.getMessage().find(c.expected)) << e.getMessage();
        }
        EXPECT_EQ(0u, t.getResX());
    }
    TerrainData t;
    // Heights handed over in memory meet a limit as well, not just those read from a file.
    EXPECT_THROW(t.setHeights(4, 4, 1.0f, std::vector<float>(16, 2e9f)), Exception);
}

TEST(TerrainDataSetHeights, RefusesSamplesThatDoNotFitTheGrid)
{
    TerrainData t;
    // One refusal per rule: 15 samples for 16 places, a side shorter than 4 although 2 * 8 matches
    // the count, and a negative spacing. None of them may leave height data behind.
    EXPECT_THROW(t.setHeights(4, 4, 1.0f, std::vector<float>(15, 0.0f)), Exception);
    EXPECT_THROW(t.setHeights(2, 8, 1.0f, std::vector<float>(16, 0.0f)), Exception);
    EXPECT_THROW(t.setHeights(4, 4, -1.0f, std::vector<float>(16, 0.0f)), Exception);
    EXPECT_EQ(nullptr, t.getHeightData());
}
