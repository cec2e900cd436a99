/*
 * Checks how a level's lightmap and detail map are loaded on top of its heightfield, and what the
 * lookups by texel, vertex and world position return from them. The fixture writes small generated
 * levels as real files, and most pixels encode their own coordinates, so an expected value is
 * computed from a position. The sizes of both images depend on the heightfield, so a test writes
 * that first, then the images, then loads the level by name. Broken files, failed reloads and
 * cleared data go the same way, with the thrown message or the captured standard output compared
 * as well.
 */
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "Color.h"
#include "Exception.h"
#include "InTemporaryFolder.h"
#include "PngEncoder.h"
#include "terrain/TerrainDataClient.h"

using png_fixture::encodePng;
using png_fixture::Pixel;
using png_fixture::PixelFunction;
using terrain::TerrainDataClient;

namespace
{

// Detail word of the RGBA pixel p: R in the low byte.
std::uint32_t wordOf(const Pixel& p)
{
    // Each byte is widened before its shift: promoted to a plain int, an alpha of 0x80 or more
    // would run into the sign bit at 24. Nibble 0 is thus the low half of R and nibble 7 the high
    // half of A; detailPixel(2, 3) becomes 0x0ba00302.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Inverse of wordOf, so tests can write weights as one word: 0x00000f21 becomes R 0x21, G 0x0f, B
// 0, A 0.
Pixel pixelOf(std::uint32_t word)
{
    return Pixel{std::uint8_t(word), std::uint8_t(word >> 8), std::uint8_t(word >> 16),
                 std::uint8_t(word >> 24)};
}

// Distinct, recognisable contents: lightmap texel (x, z) and detail vertex (x, z).
Pixel lightmapPixel(unsigned x, unsigned z)
{
    // R mixes both coordinates, so swapped axes show: (3, 4) gives 34 and (4, 3) gives 43. It
    // stays below 256 for the small maps used here; G holds the row alone.
    return Pixel{std::uint8_t(x * 10 + z), std::uint8_t(z), 7, 200};
}
Pixel detailPixel(unsigned x, unsigned z) { return Pixel{std::uint8_t(x), std::uint8_t(z), 0xa0, 0x0b}; }

// Turns the outcome into text, so that a load which wrongly succeeds fails the comparison with a
// readable value. Only Exception is caught; another type leaves the helper and fails the test.
std::string originalMessage(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const Exception& e)
    {
        return e.getOriginalMessage();
    }
    return "(nothing thrown)";
}

class TerrainDataClientTest : public InTemporaryFolder
{
protected:
    static std::string folderOf(const std::string& level) { return "data/levels/" + level + "/"; }

    // Saves flat heights of 1 through the terrain class itself, so the file has the format that
    // load expects. It also creates the level's folder, which is why tests call it before they
    // write the images.
    static void makeHeightfield(const std::string& level, std::uint32_t resX, std::uint32_t resZ,
                                float spacing)
    {
        TerrainDataClient t;
        t.setHeights(resX, resZ, spacing, std::vector<float>(std::size_t(resX) * resZ, 1.0f));
        std::filesystem::create_directories(folderOf(level));
        t.save(folderOf(level) + "terrain.hm");
    }

    static void writePng(const std::string& path, unsigned width, unsigned height, unsigned channels,
                         const PixelFunction& pixel)
    {
        writeText(path, encodePng(width, height, channels, pixel));
    }

    // Defaults to RGB with coordinate pixels. Tests call it again on a finished level to replace
    // the image with another size, channel count or content.
    static void writeLightmap(const std::string& level, unsigned width, unsigned height,
                              unsigned channels = 3, const PixelFunction& pixel = lightmapPixel)
    {
        writePng(folderOf(level) + "lm_color.png", width, height, channels, pixel);
    }

    static void writeDetail(const std::string& level, unsigned width, unsigned height, unsigned channels = 4,
                            const PixelFunction& pixel = detailPixel)
    {
        writePng(folderOf(level) + "detail.png", width, height, channels, pixel);
    }

    // A complete level: heightfield, lightmap with texelsPerQuad texels per
    // quad, detail map.
    static void makeLevel(const std::string& level, std::uint32_t resX, std::uint32_t resZ,
                          unsigned texelsPerQuad, float spacing = 1.0f)
    {
        // For example, 4 x 5 vertices with 2 texels per quad get a lightmap of 8 x 10 and a detail
        // map of 4 x 5: the lightmap is sized by the vertex counts, not by the 3 x 4 quads between
        // them.
        makeHeightfield(level, resX, resZ, spacing);
        writeLightmap(level, resX * texelsPerQuad, resZ * texelsPerQuad);
        writeDetail(level, resX, resZ);
    }
};

} // namespace

TEST_F(TerrainDataClientTest, LoadsBothMapsTopFileRowFirst)
{
    // Not square, so that swapped axes show.
    makeLevel("hills", 4, 5, 2);
    TerrainDataClient t;
    t.load("hills");

    EXPECT_EQ(4u, t.getResX());
    EXPECT_EQ(2u, t.getLightmapTexelsPerQuad());
    // Only the inner texels of the 8 x 10 lightmap are compared, since lookups clamp away from its
    // outermost ring. For the same reason the 4 x 5 detail map is read at x 1 to 2 and z 1 to 3.
    for (int z = 1; z <= 8; ++z)
        for (int x = 1; x <= 6; ++x)
        {
            const TerrainDataClient::Texel texel = t.getLightmapTexel(x, z, 0);
            const Pixel expected = lightmapPixel(unsigned(x), unsigned(z));
            EXPECT_EQ(expected[0], texel.r) << x << "," << z;
            EXPECT_EQ(expected[1], texel.g) << x << "," << z;
            EXPECT_EQ(expected[2], texel.b) << x << "," << z;
        }
    for (int z = 1; z <= 3; ++z)
        for (int x = 1; x <= 2; ++x)
            EXPECT_EQ(wordOf(detailPixel(unsigned(x), unsigned(z))), t.getDetailCoeff(x, z, 0))
                << x << "," << z;
}

TEST_F(TerrainDataClientTest, LightmapChannelsBecomeRgb)
{
    struct Case
    {
        unsigned channels;
        Pixel expected; // of the source pixel (40, 50, 60, 70)
    };
    // The four source bytes differ, so a channel taken from the wrong place shows. The fourth
    // expected byte is never compared, as a texel is checked for r, g and b only.
    const Case cases[] = {
        {1, {40, 40, 40, 0}}, // grey
        {2, {40, 40, 40, 0}}, // grey with alpha: the grey byte
        {3, {40, 50, 60, 0}},
        {4, {40, 50, 60, 0}}, // alpha ignored
    };
    makeHeightfield("grey", 4, 4, 1.0f);
    writeDetail("grey", 4, 4);
    for (const Case& c : cases)
    {
        // Only the lightmap changes between rounds. A fresh object loads it each time, so no texel
        // of the round before can satisfy the check.
        writeLightmap("grey", 4, 4, c.channels, [](unsigned, unsigned) { return Pixel{40, 50, 60, 70}; });
        TerrainDataClient t;
        t.load("grey");
        const TerrainDataClient::Texel texel = t.getLightmapTexel(2, 2, 0);
        EXPECT_EQ(c.expected[0], texel.r) << c.channels << " channels";
        EXPECT_EQ(c.expected[1], texel.g) << c.channels << " channels";
        EXPECT_EQ(c.expected[2], texel.b) << c.channels << " channels";
    }
}

TEST_F(TerrainDataClientTest, LookupsScaleByLevelAndStayInsideTheOuterRing)
{
    makeLevel("edge", 4, 5, 2); // lightmap 8 x 10, detail 4 x 5
    TerrainDataClient t;
    t.load("edge");

    struct Case
    {
        int x, z;
        unsigned lod;
        unsigned expectedX, expectedZ;
    };
    // A coordinate is scaled by 2 to the power of lod, then clamped to 1..res-2, here x 1..2 and z
    // 1..3. So (1, 1) at lod 1 reads vertex (2, 2), and (3, 4) at lod 0 reads (2, 3). The lods 31
    // and 40 and the INT_MIN and INT_MAX entries need care in the lookup: shifting an int that
    // far, or overflowing it, is undefined, yet the result must still land on the correct edge.
    const Case detailCases[] = {
        {0, 0, 0, 1, 1},
        {3, 0, 0, 2, 1},
        {3, 4, 0, 2, 3},
        {-7, 100, 0, 1, 3},
        {1, 1, 1, 2, 2},
        {1, 1, 40, 2, 3},
        {-1, 0, 40, 1, 1},
        {INT_MIN, INT_MAX, 0, 1, 3},
        {INT_MAX, INT_MIN, 31, 2, 1},
    };
    for (const Case& c : detailCases)
        EXPECT_EQ(wordOf(detailPixel(c.expectedX, c.expectedZ)), t.getDetailCoeff(c.x, c.z, c.lod))
            << c.x << "," << c.z << " lod " << c.lod;

    // The same rule on 8 x 10 texels, so x ends at 6 and z at 8: (2, 3) at lod 2 scales to (8, 12)
    // and reads (6, 8), while (-3, 4) at lod 1 scales to (-6, 8) and reads (1, 8).
    const Case lightmapCases[] = {
        {0, 0, 0, 1, 1}, {7, 9, 0, 6, 8}, {2, 1, 1, 4, 2}, {2, 3, 2, 6, 8}, {-3, 4, 1, 1, 8},
    };
    for (const Case& c : lightmapCases)
    {
        const TerrainDataClient::Texel texel = t.getLightmapTexel(c.x, c.z, c.lod);
        EXPECT_EQ(lightmapPixel(c.expectedX, c.expectedZ)[0], texel.r)
            << c.x << "," << c.z << " lod " << c.lod;
        EXPECT_EQ(lightmapPixel(c.expectedX, c.expectedZ)[1], texel.g)
            << c.x << "," << c.z << " lod " << c.lod;
    }
}

TEST_F(TerrainDataClientTest, NextLevelDetailBlendsTheCoarseEdgeEnds)
{
    // Single-class words at four vertices; everything else is 0.
    const auto pixel = [](unsigned x, unsigned z) -> Pixel {
        if (x == 2 && z == 4)
            return pixelOf(0xf0u); // class 1 (nibble 1)
        if (x == 4 && z == 4)
            return pixelOf(0xf00u); // nibble 2
        if (x == 2 && z == 6)
            return pixelOf(0xf000u); // nibble 3
        if (x == 4 && z == 6)
            return pixelOf(0xf0000u); // nibble 4
        return Pixel{0, 0, 0, 0};
    };
    // With 9 x 9 vertices the inner range is 1..7, so the marked vertices at 2, 4 and 6 are read
    // without clamping.
    makeHeightfield("blend", 9, 9, 1.0f);
    writeLightmap("blend", 9, 9);
    writeDetail("blend", 9, 9, 4, pixel);
    TerrainDataClient t;
    t.load("blend");

    struct Case
    {
        int x, z;
        std::uint32_t expected;
    };
    // An odd coordinate lies between two vertices of the next coarser level, whose words are
    // averaged; what is missing to 15 goes to the largest weight. At (3, 5) the ends (2, 4) and
    // (4, 6) give 7 in nibbles 1 and 4, and nibble 1 takes the missing 1: 0x70080. The other
    // diagonal would give 0x7800, so this case fixes the direction of the split.
    const Case cases[] = {
        {2, 4, 0xf0u},    // even vertex: its own word
        {3, 4, 0x780u},   // between (2,4) and (4,4): 7 + 7, the tie's lower nibble gets the missing 1
        {2, 5, 0x7080u},  // between (2,4) and (2,6)
        {3, 5, 0x70080u}, // diagonal from (2,4) to (4,6)
        {7, 7, 0xfu},     // between zero words: all weight to nibble 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, t.getDetailCoeffNextLevel(c.x, c.z, 0)) << c.x << "," << c.z;
}

TEST_F(TerrainDataClientTest, NextLevelDetailWeightsSumToFifteen)
{
    struct Case
    {
        std::uint32_t a, b, expected;
        const char* what;
    };
    // Nibble 0 is halved in each word before adding, the other nibbles are added first. With 0xe1
    // twice, nibble 0 gives 0 + 0 and nibble 1 gives 14, raised to 15. In the last case nibble 0
    // becomes 7 + 7 = 14 and the others (15 + 15) / 2 = 15, a total of 119. Nibble 1 is the lowest
    // of the largest and would have to lose 104, so it stops at 0.
    const Case cases[] = {
        {0xf0u, 0xf0u, 0xf0u, "already 15"},
        {0xe1u, 0xe1u, 0xf0u, "nibble 0 is halved before adding"},
        {0xf00u, 0xf000u, 0x7800u, "tie goes to the lower nibble"},
        {0x5u, 0xau, 0xfu, "nibble 0 halves round down separately"},
        // A map breaking the at-most-15 rule: the largest weight drops to 0
        // instead of borrowing from its neighbours.
        {0xffffffffu, 0xffffffffu, 0xffffff0eu, "sum above 15"},
    };
    makeHeightfield("norm", 9, 9, 1.0f);
    writeLightmap("norm", 9, 9);
    for (const Case& c : cases)
    {
        // The two words sit at the ends of the coarse edge from (2, 4) to (4, 4), and the lookup
        // below asks for its middle, (3, 4).
        writeDetail("norm", 9, 9, 4, [&c](unsigned x, unsigned z) {
            if (z == 4 && (x == 2 || x == 4))
                return pixelOf(x == 2 ? c.a : c.b);
            return Pixel{0, 0, 0, 0};
        });
        TerrainDataClient t;
        // The capture must span the lookup too, because the excess weight is reported there, and
        // it has to end in each round before the next one starts.
        testing::internal::CaptureStdout();
        t.load("norm");
        EXPECT_EQ(c.expected, t.getDetailCoeffNextLevel(3, 4, 0)) << c.what;
        const std::string reported = testing::internal::GetCapturedStdout();
        // Comparing two truth values checks both directions: the report must appear for the
        // overweight words and must be absent for all others.
        EXPECT_EQ(c.expected == 0xffffff0eu, reported.find("diff>0") != std::string::npos) << c.what;
    }
}

TEST_F(TerrainDataClientTest, WorldLookups)
{
    // Spacing 2 and 2 texels per quad: one texel per world unit.
    makeHeightfield("world", 4, 4, 2.0f);
    writeLightmap("world", 8, 8);
    // Indexed by row first, words[z][x], so each line of the table is one row of the map along x.
    const std::uint32_t words[4][4] = {
        {0x00000010u, 0x00000001u, 0x00000011u, 0x10000000u},
        {0x01000000u, 0x00000f21u, 0u, 0x00500400u},
        {0u, 0u, 0u, 0u},
        {0u, 0u, 0u, 0x00000300u},
    };
    writeDetail("world", 4, 4, 4, [&words](unsigned x, unsigned z) { return pixelOf(words[z][x]); });
    TerrainDataClient t;
    t.load("world");

    struct DetailCase
    {
        float x, z;
        int expected;
    };
    // World positions are divided by the spacing of 2: x = 2.5 gives 1.25 and so vertex 1. The
    // high nibbles of R, G, B and A are classes 0 to 3 and their low nibbles classes 4 to 7, a
    // different numbering from the nibble positions in the word. Unlike getDetailCoeff, this
    // lookup reaches the border vertices, as the cases at (0, 0) and (3, 3) need.
    const DetailCase detailCases[] = {
        {0.5f, 0.5f, 0},   // 0x10: high nibble of R
        {2.5f, 0.5f, 4},   // 0x01: low nibble of R
        {4.5f, 0.5f, 0},   // 0x11: tie, lower class
        {6.5f, 0.5f, 3},   // high nibble of A
        {0.5f, 2.5f, 7},   // low nibble of A
        {2.5f, 2.5f, 5},   // 0xf21: low nibble of G outweighs R's
        {6.5f, 2.5f, 2},   // B's high nibble 5 over G's 4
        {4.5f, 4.5f, -1},  // no weight at all
        {-9.0f, -9.0f, 0}, // left of and below the map: vertex (0, 0)
        {99.0f, 99.0f, 5}, // beyond the far edge: vertex (3, 3), 0x300
        {NAN, 0.5f, 0},    // garbage coordinates clamp like any other
    };
    for (const DetailCase& c : detailCases)
        EXPECT_EQ(c.expected, t.getDominantDetailClass(c.x, c.z)) << c.x << "," << c.z;

    // The fraction is dropped: 3.7 reads texel 3, where rounding would give 4. Its red is 35 /
    // 255.
    const Color inside = t.getLightmapColor(3.7f, 5.2f); // texel (3, 5)
    EXPECT_FLOAT_EQ(lightmapPixel(3, 5)[0] / 255.0f, inside.r_);
    EXPECT_FLOAT_EQ(lightmapPixel(3, 5)[1] / 255.0f, inside.g_);
    EXPECT_FLOAT_EQ(7 / 255.0f, inside.b_);
    EXPECT_FLOAT_EQ(1.0f, inside.a_);
    // 1e30 does not fit an int, and converting it directly is undefined, so it must be limited
    // before the conversion. The result keeps off the outer ring, as with getLightmapTexel.
    const Color outside = t.getLightmapColor(-50.0f, 1e30f); // texel (1, 6)
    EXPECT_FLOAT_EQ(lightmapPixel(1, 6)[0] / 255.0f, outside.r_);
    EXPECT_FLOAT_EQ(lightmapPixel(1, 6)[1] / 255.0f, outside.g_);
}

TEST_F(TerrainDataClientTest, BadMapsFailWithTheirMessage)
{
    struct Case
    {
        const char* what;
        std::function<void()> damage;
        std::string expected;
    };
    // The expected texts also fix the order of the checks: a detail map that is both too wide and
    // RGB reports its size, not its channels. For the short lightmap, a width of 8 over 4 vertices
    // means 2 texels per quad, so 5 rows need 10 pixel rows and 9 are too few.
    const Case cases[] = {
        {"no lightmap", [] { std::filesystem::remove(folderOf("bad") + "lm_color.png"); },
         "Cannot read lightmap."},
        {"lightmap not an image", [] { writeText(folderOf("bad") + "lm_color.png", "not a png"); },
         "Cannot read lightmap."},
        {"lightmap width not a multiple", [] { writeLightmap("bad", 9, 10); },
         "LM size must be multiple of HM size."},
        {"lightmap narrower than the heightfield", [] { writeLightmap("bad", 3, 5); },
         "LM size must be multiple of HM size."},
        {"lightmap too short for its width", [] { writeLightmap("bad", 8, 9); },
         "Lightmap data/levels/bad/lm_color.png has 9 pixel rows; the heightfield of 5 rows needs 10."},
        {"no detail map", [] { std::filesystem::remove(folderOf("bad") + "detail.png"); },
         "Unable to load detail file data/levels/bad/."},
        {"detail map RGB", [] { writeDetail("bad", 4, 5, 3); }, "Detail map must be RGBA"},
        {"detail map grey", [] { writeDetail("bad", 4, 5, 1); }, "Detail map must be RGBA"},
        {"detail map too wide and RGB", [] { writeDetail("bad", 5, 5, 3); },
         "detail map is not the same size as hm"},
        {"detail map too short", [] { writeDetail("bad", 4, 4); }, "detail map is not the same size as hm"},
    };
    for (const Case& c : cases)
    {
        // Rebuilds the whole level, so only the damage of this round is present and the files
        // removed before are back.
        makeLevel("bad", 4, 5, 2);
        c.damage();
        TerrainDataClient t;
        testing::internal::CaptureStdout(); // the short lightmap also fails the ratio assertion
        EXPECT_EQ(c.expected, originalMessage([&t] { t.load("bad"); })) << c.what;
        testing::internal::GetCapturedStdout();
        // Neither map may be taken when one is bad: with a broken detail map, the good lightmap
        // read before it must not show up either.
        EXPECT_EQ(0u, t.getLightmapTexelsPerQuad()) << c.what;
        EXPECT_EQ(0u, t.getDetailCoeff(2, 2, 0)) << c.what;
    }

    // Client maps without a heightfield have no size to be checked against, so the call must
    // refuse and say so. For the name with dots only a throw is required, not its text.
    TerrainDataClient t;
    EXPECT_NE(std::string::npos,
              originalMessage([&t] { t.loadClientMaps(folderOf("bad")); }).find("heightfield"));
    EXPECT_NE(std::string("(nothing thrown)"), originalMessage([&t] { t.load("../bad"); }));
}

TEST_F(TerrainDataClientTest, FailedReloadKeepsTheMapsItHad)
{
    makeLevel("keep", 4, 5, 2);
    TerrainDataClient t;
    t.load("keep");
    writeDetail("keep", 4, 5, 3); // a later broken detail map: the lightmap alone must not be taken
    // This lightmap is valid and differs from the first in both size and content. Had it been
    // taken before the detail map failed, the checks below would see 1 texel per quad and a red of
    // 1 instead of 2 and 34.
    writeLightmap("keep", 4, 5, 3, [](unsigned, unsigned) { return Pixel{1, 2, 3, 0}; });

    EXPECT_EQ("Detail map must be RGBA", originalMessage([&t] { t.load("keep"); }));
    EXPECT_EQ(2u, t.getLightmapTexelsPerQuad());
    EXPECT_EQ(lightmapPixel(3, 4)[0], t.getLightmapTexel(3, 4, 0).r);
    EXPECT_EQ(wordOf(detailPixel(2, 3)), t.getDetailCoeff(2, 3, 0));
}

TEST_F(TerrainDataClientTest, ReloadReadsImagesAgainAndClearForgetsEverything)
{
    makeLevel("first", 4, 5, 2);
    // Resolution, spacing and texels per quad all differ from the first level, so anything left
    // over from it would show.
    makeLevel("second", 6, 4, 1, 3.0f);
    TerrainDataClient t;
    t.load("first");

    // Same level again: the heightfield stays, the images are read anew.
    writeLightmap("first", 4, 5, 1, [](unsigned, unsigned) { return Pixel{90, 0, 0, 0}; });
    t.load("first");
    // The new image is 4 wide over 4 vertices, hence 1 texel per quad instead of 2. Its single
    // grey channel is spread to all three, so green reads 90 too.
    EXPECT_EQ(1u, t.getLightmapTexelsPerQuad());
    EXPECT_EQ(90, t.getLightmapTexel(2, 2, 0).g);

    t.load("second");
    EXPECT_EQ(6u, t.getResX());
    EXPECT_EQ(1u, t.getLightmapTexelsPerQuad());
    EXPECT_EQ(lightmapPixel(4, 2)[0], t.getLightmapTexel(4, 2, 0).r);
    EXPECT_EQ(wordOf(detailPixel(4, 2)), t.getDetailCoeff(4, 2, 0));

    // Without data the lookups must return neutral values and not index empty stores: zero words
    // and texels, class -1 and opaque black.
    t.clear();
    EXPECT_EQ(0u, t.getResX());
    EXPECT_EQ("", t.getName());
    EXPECT_EQ(0u, t.getLightmapTexelsPerQuad());
    EXPECT_EQ(0, t.getLightmapTexel(4, 2, 0).r);
    EXPECT_EQ(0u, t.getDetailCoeff(4, 2, 0));
    EXPECT_EQ(0u, t.getDetailCoeffNextLevel(4, 2, 0));
    EXPECT_EQ(-1, t.getDominantDetailClass(4.0f, 2.0f));
    EXPECT_EQ(Color(0.0f, 0.0f, 0.0f, 1.0f), t.getLightmapColor(4.0f, 2.0f));

    // After a clear the same level loads again in full.
    t.load("second");
    // A load of the level already held keeps its heightfield, so clear has to end that state;
    // otherwise the resolution would still be 0 here.
    EXPECT_EQ(6u, t.getResX());
    EXPECT_EQ(wordOf(detailPixel(4, 2)), t.getDetailCoeff(4, 2, 0));
}

TEST_F(TerrainDataClientTest, TallLightmapReportsTheRatioAndUsesTheTopRows)
{
    makeHeightfield("tall", 4, 5, 1.0f);
    writeLightmap("tall", 8, 20); // 2 texels per quad across, 4 down
    writeDetail("tall", 4, 5);
    TerrainDataClient t;
    testing::internal::CaptureStdout();
    t.load("tall");
    const std::string reported = testing::internal::GetCapturedStdout();
    // The ratio comes from the width, 8 / 4 = 2, while the height gives 20 / 5 = 4. The mismatch
    // is only reported and loading goes on. The search is for the text of the asserted expression,
    // so renaming a variable in it breaks this test.
    EXPECT_NE(std::string::npos, reported.find("color->t() / height_ == lm_texels_per_quad_")) << reported;
    EXPECT_EQ(2u, t.getLightmapTexelsPerQuad());
    // Only 2 * 5 = 10 of the 20 rows are kept, so (7, 9) clamps to (6, 8) with a red of 68. With
    // all rows kept, z would stay 9 and give 69.
    EXPECT_EQ(lightmapPixel(6, 8)[0], t.getLightmapTexel(7, 9, 0).r); // clamped to store row 8 of 10
}
