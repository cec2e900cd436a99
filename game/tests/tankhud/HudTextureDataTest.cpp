#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <osg/Image>
#include <osgDB/ReadFile>

namespace
{

std::string dataFile(const std::string& name)
{
    const char* source = std::getenv("OMBREL_SOURCE_DIR");
    return std::string(source ? source : ".") + "/data/textures/hud/" + name;
}

// The client reads DDS files flipped, as DDS rows run from the top, and TGA
// files by their own origin; the generated images must read upright both
// ways, or the HUD shows them upside down.
TEST(HudTextureDataTest, GeneratedImagesReadUprightInBothFormats)
{
    struct Case
    {
        const char* file;
        int x, top_y, bottom_y; // a texel that must be opaque near the top, and one clear near the bottom
    };
    const Case cases[] = {
        {"turret_hornet.dds", 32, 60, 3},
        {"minimap/tank_hornet.dds", 16, 28, 1},
        {"hit_marker.tga", 32, 26, 1},
    };
    for (const Case& c : cases)
    {
        osg::ref_ptr<osgDB::Options> options = new osgDB::Options("dds_flip");
        osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(dataFile(c.file), options.get());
        ASSERT_TRUE(image) << c.file << ": build the generated_data target";
        EXPECT_GT(image->getColor(c.x, c.top_y).a(), 0.5f) << c.file;
        EXPECT_LT(image->getColor(c.x, c.bottom_y).a(), 0.1f) << c.file;
    }
}

} // namespace
