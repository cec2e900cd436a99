/*
 * Checks that a height field built from samples survives a write and a read unchanged, and that
 * building one from bad dimensions, spacing or heights fails with a message naming the reason.
 * Both tests work on files with relative paths inside the fixture's temporary folder.
 */
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Exception.h"
#include "InTemporaryFolder.h"
#include "ThrownMessage.h"
#include "ovm/Heightfield.h"

using ovm::Heightfield;

namespace
{
using HeightfieldTest = InTemporaryFolder;
} // namespace

// What the data tool writes is what the engine reads: counts, spacing, bounds
// taken from the samples, and every sample in x-fastest order, in a
// gz-compressed file.
TEST_F(HeightfieldTest, WrittenFieldReadsBackTheSame)
{
    std::vector<float> samples;
    for (int iz = 0; iz < 6; ++iz)
        for (int ix = 0; ix < 5; ++ix)
            samples.push_back(float(ix) - 2.5f * float(iz));
    const Heightfield written = Heightfield::fromSamples(5, 6, 1.5f, samples);
    // The heights are ix - 2.5 * iz, so the lowest is 0 - 2.5 * 5 = -12.5 and the highest is 4 - 0
    // = 4.
    EXPECT_EQ(written.min_height_, -12.5f);
    EXPECT_EQ(written.max_height_, 4.0f);
    written.write("terrain.hm");

    std::ifstream raw("terrain.hm", std::ios::binary);
    // A gzip stream starts with these two bytes; the plain ifstream shows them without unpacking.
    EXPECT_EQ(raw.get(), 0x1f);
    EXPECT_EQ(raw.get(), 0x8b);

    const Heightfield read = Heightfield::read("terrain.hm");
    EXPECT_EQ(read.res_x_, 5u);
    EXPECT_EQ(read.res_z_, 6u);
    EXPECT_EQ(read.spacing_, 1.5f);
    EXPECT_EQ(read.min_height_, -12.5f);
    EXPECT_EQ(read.max_height_, 4.0f);
    EXPECT_EQ(read.samples_, samples);
}

// The tool cannot write a field the engine would refuse to read.
TEST_F(HeightfieldTest, FieldsOutsideTheGridRulesAreRefused)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        std::uint32_t res_x, res_z;
        float spacing;
        std::vector<float> samples;
        const char* message;
    };
    // 3 x 8 comes with its full 24 heights, so the count cannot be what is refused. The oversized
    // field has none, so its resolution must be reported ahead of the missing heights.
    const Case cases[] = {
        {4, 4, 1.0f, std::vector<float>(15, 0.0f), "given 15 heights"},
        {3, 8, 1.0f, std::vector<float>(24, 0.0f), "at least 4 x 4"},
        {Heightfield::MAX_RESOLUTION + 1, 4, 1.0f, {}, "more than a terrain may have"},
        {4, 4, 0.0f, std::vector<float>(16, 0.0f), "invalid sample spacing"},
        {4, 4, 1.0f, std::vector<float>(16, inf), "non-finite height"},
    };
    for (const Case& c : cases)
    {
        const std::string message =
            thrownMessage([&] { Heightfield::fromSamples(c.res_x, c.res_z, c.spacing, c.samples); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    EXPECT_NE(thrownMessage([] { Heightfield::read("missing.hm"); }).find("missing.hm"), std::string::npos);
}
