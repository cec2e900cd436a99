#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Image>
#include <osgDB/WriteFile>

#include "ImageCompare.h"
#include "InTemporaryFolder.h"

namespace
{

// A grey RGB picture of 40 x 30 pixels; rows are kept from the bottom up.
osg::ref_ptr<osg::Image> greyPicture()
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(40, 30, 1, GL_RGB, GL_UNSIGNED_BYTE);
    std::fill(image->data(), image->data() + image->getTotalSizeInBytes(), 128);
    return image;
}

// Each test in a folder of its own, where the reference is written.
class ImageCompareTest : public InTemporaryFolder
{};

// Paints a rectangle given as a person sees the picture (y from the top).
void paint(osg::Image& image, int x, int y, int width, int height)
{
    for (int row = y; row < y + height; ++row)
        for (int column = x; column < x + width; ++column)
        {
            unsigned char* p = image.data(column, image.t() - 1 - row);
            p[0] = 255;
            p[1] = 0;
            p[2] = 0;
        }
}

// Regions are held to their own tolerances and counted apart from the rest:
// a change the loose region allows passes, the same change in the strict
// region or outside every region is named.
TEST_F(ImageCompareTest, EachRegionIsHeldToItsOwnTolerance)
{
    const std::string reference = "reference.png";
    ASSERT_TRUE(osgDB::writeImageFile(*greyPicture(), reference));
    unsetenv("OMBREL_UPDATE_REFERENCES");

    const ImageTolerance strict{24, 0.0, 1.0};
    const ImageTolerance loose{255, 1.0, 255.0};
    // The top ten rows: a clock that changes, then the HUD's strip around it.
    const std::vector<ImageRegion> regions = {{"the clock", 30, 0, 10, 10, loose},
                                              {"the strip", 0, 0, 40, 10, strict}};
    const ImageTolerance rest{24, 0.0, 1.0};

    struct Case
    {
        const char* what;
        int x, y, width, height;
        const char* named;
    };
    const Case cases[] = {
        {"nothing changed", 0, 0, 0, 0, nullptr},
        {"the clock's corner, top right", 32, 2, 4, 4, nullptr},
        {"the strip, top left", 2, 2, 4, 4, "the strip: 16 of 300 pixels"},
        {"the bottom left, outside every region", 2, 24, 4, 4, "the rest: 16 of 800 pixels"},
    };
    for (const Case& c : cases)
    {
        osg::ref_ptr<osg::Image> actual = greyPicture();
        paint(*actual, c.x, c.y, c.width, c.height);
        const std::string why = compareRegionsWithReference(*actual, reference, rest, regions);
        if (!c.named)
            EXPECT_EQ(why, "") << c.what;
        else
            EXPECT_NE(why.find(c.named), std::string::npos) << c.what << ": " << why;
        EXPECT_EQ(std::filesystem::exists(reference + ".actual.png"), c.named != nullptr) << c.what;
        std::filesystem::remove(reference + ".actual.png");
    }
}

// The whole picture held to one tolerance, as before regions existed.
TEST_F(ImageCompareTest, WithoutRegionsTheWholePictureCounts)
{
    ASSERT_TRUE(osgDB::writeImageFile(*greyPicture(), "reference.png"));
    unsetenv("OMBREL_UPDATE_REFERENCES");
    osg::ref_ptr<osg::Image> actual = greyPicture();
    paint(*actual, 0, 0, 4, 3);
    EXPECT_NE(compareWithReference(*actual, "reference.png", 24, 0.005, 255.0)
                  .find("12 of 1200 pixels differ by more than 24"),
              std::string::npos);
    EXPECT_EQ(compareWithReference(*actual, "reference.png", 24, 0.02, 255.0), "");
}

} // namespace
