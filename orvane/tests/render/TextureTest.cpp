/*
 * Checks the static helpers of Texture on images built in memory, with no files and no GL context.
 * Texture::reduce gets the most attention: it receives an image whose bytes tell their mipmap
 * level, and the tests read from the result which level was copied, or find null where the image
 * is to stay as it is. Format names and the anisotropy clamp are compared with plain values.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Image>

#include "render/Texture.h"

namespace
{

// An RGBA image with its full mipmap chain; every byte of level n holds n + 1,
// so a copied level shows which one it was.
osg::ref_ptr<osg::Image> mipmappedImage(unsigned width, unsigned height, bool with_mipmaps = true)
{
    // An offset is pushed once a level's bytes are added, so it marks the start of the next level,
    // and level 0 has no entry. A 4 by 2 image has levels of 32, 8 and 4 bytes, which gives
    // offsets 32 and 40 and a total of 44.
    std::vector<std::size_t> offsets;
    std::size_t total = 0;
    unsigned w = width;
    unsigned h = height;
    std::vector<std::size_t> sizes;
    while (true)
    {
        sizes.push_back(std::size_t(w) * h * 4);
        total += sizes.back();
        if (!with_mipmaps || (w == 1 && h == 1))
            break;
        offsets.push_back(total);
        // A side that has reached 1 stays there while the other goes on halving; 1 / 2 would make
        // an empty level.
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    auto* data = new unsigned char[total];
    std::size_t at = 0;
    for (std::size_t level = 0; level < sizes.size(); ++level)
    {
        std::fill(data + at, data + at + sizes[level], static_cast<unsigned char>(level + 1));
        at += sizes[level];
    }
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->setImage(static_cast<int>(width), static_cast<int>(height), 1, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE,
                    data, osg::Image::USE_NEW_DELETE, 1);
    image->setMipmapLevels(osg::Image::MipmapDataType(offsets.begin(), offsets.end()));
    image->setName("test image");
    return image;
}

TEST(TextureTest, ReductionDropsLevelsButKeepsSidesAt128)
{
    struct Case
    {
        unsigned width, height, limit;
        bool mipmaps;
        unsigned expected_width, expected_height;
        int expected_level; // -1: left as it is
    };
    // The limit is the most levels that may be dropped. 1024 by 1024 with limit 4 stops at level
    // 3, as level 4 would be 64 wide, and 1024 by 256 stops at level 1, where its height reaches
    // 128. 200 by 200 can drop nothing yet still yields a new image holding level 0 alone, whereas
    // a side of exactly 128, or an image without mipmaps, yields null.
    const Case cases[] = {
        {1024, 1024, 1, true, 512, 512, 1},  {1024, 1024, 3, true, 128, 128, 3},
        {1024, 1024, 4, true, 128, 128, 3},  {1024, 256, 2, true, 512, 128, 1},
        {200, 200, 5, true, 200, 200, 0},    {1024, 1024, 2, false, 1024, 1024, -1},
        {128, 1024, 2, true, 128, 1024, -1}, {1024, 128, 2, true, 1024, 128, -1},
    };
    for (const Case& c : cases)
    {
        const std::string label =
            std::to_string(c.width) + "x" + std::to_string(c.height) + " limit " + std::to_string(c.limit);
        osg::ref_ptr<osg::Image> image = mipmappedImage(c.width, c.height, c.mipmaps);
        osg::ref_ptr<osg::Image> reduced = Texture::reduce(*image, c.limit);
        if (c.expected_level < 0)
        {
            EXPECT_FALSE(reduced) << label;
            continue;
        }
        ASSERT_TRUE(reduced) << label;
        EXPECT_EQ(static_cast<unsigned>(reduced->s()), c.expected_width) << label;
        EXPECT_EQ(static_cast<unsigned>(reduced->t()), c.expected_height) << label;
        EXPECT_EQ(reduced->getNumMipmapLevels(), 1u) << label;
        EXPECT_EQ(reduced->getTotalSizeInBytesIncludingMipmaps(),
                  std::size_t(c.expected_width) * c.expected_height * 4)
            << label;
        // Checking both ends shows a copy that starts too early or runs on into the next level:
        // for level 1 both bytes must be 2.
        const unsigned char* data = reduced->data();
        const std::size_t last = reduced->getTotalSizeInBytes() - 1;
        EXPECT_EQ(data[0], c.expected_level + 1) << label;
        EXPECT_EQ(data[last], c.expected_level + 1) << label;
        EXPECT_EQ(reduced->getPixelFormat(), static_cast<GLenum>(GL_RGBA));
        EXPECT_EQ(reduced->getName(), "test image");
    }
}

TEST(TextureTest, ReductionStopsAtLevelsTheImageHas)
{
    // Offsets for two levels only, although the sides would allow more.
    osg::ref_ptr<osg::Image> image = mipmappedImage(1024, 1024);
    // One offset leaves levels 0 and 1, so limit 3 gets no further than 512 instead of reaching
    // 128.
    osg::Image::MipmapDataType two(image->getMipmapLevels().begin(), image->getMipmapLevels().begin() + 1);
    image->setMipmapLevels(two);
    osg::ref_ptr<osg::Image> reduced = Texture::reduce(*image, 3);
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced->s(), 512);
}

TEST(TextureTest, MipmapOffsetBeyondTheDataIsNotCopied)
{
    osg::ref_ptr<osg::Image> image = mipmappedImage(512, 512);
    osg::Image::MipmapDataType offsets = image->getMipmapLevels();
    // Entry 0 belongs to level 1, the one that limit 1 picks. The whole chain of a 512 image is
    // about 1.4 million bytes, so an offset of 104857600 lies far past its end and reduce has to
    // return null.
    offsets[0] = 100u * 1024u * 1024u;
    image->setMipmapLevels(offsets);
    EXPECT_FALSE(Texture::reduce(*image, 1));
}

TEST(TextureTest, PixelFormatNames)
{
    EXPECT_EQ(Texture::getPixelFormatName(0x80E1), "GL_BGRA");
    EXPECT_EQ(Texture::getPixelFormatName(0x83F0), "GL_COMPRESSED_RGB_S3TC_DXT1_EXT");
    EXPECT_EQ(Texture::getPixelFormatName(0x83F1), "GL_COMPRESSED_RGBA_S3TC_DXT1_EXT");
    EXPECT_EQ(Texture::getPixelFormatName(0x83F2), "GL_COMPRESSED_RGBA_S3TC_DXT3_EXT");
    EXPECT_EQ(Texture::getPixelFormatName(0x83F3), "GL_COMPRESSED_RGBA_S3TC_DXT5_EXT");
    // A format without a name is printed in decimal: 0x1908 is 6408.
    EXPECT_EQ(Texture::getPixelFormatName(0x1908), "UNKNOWN:6408");
}

TEST(TextureTest, AnisotropyStaysBetweenOneAndTheDriverMaximum)
{
    EXPECT_EQ(Texture::clampAnisotropy(0, 16.0f), 1.0f);
    EXPECT_EQ(Texture::clampAnisotropy(4, 16.0f), 4.0f);
    EXPECT_EQ(Texture::clampAnisotropy(32, 16.0f), 16.0f);
    // The lower bound and the driver maximum meet at 1 here, so a request of 8 still gives 1.
    EXPECT_EQ(Texture::clampAnisotropy(8, 1.0f), 1.0f);
}

} // namespace
