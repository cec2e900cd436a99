/*
 * Checks PackedDetail::pack, which puts the detail textures of up to four terrain classes into one
 * RGBA image: channel k is class k's grey pattern, and a tint per class brings its colour back.
 * The source images are computed texel by texel from a function. One test rebuilds the textures
 * from pattern and tint; the other feeds input that cannot be packed and expects null with a
 * reason.
 */
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/GL>
#include <osg/Image>

#include "terrain/PackedDetail.h"

using terrain::PackedDetail;

namespace
{

using Texel = std::function<osg::Vec3(int s, int t)>;

// An RGB byte image of the given texels, in 0..255 units.
osg::ref_ptr<osg::Image> rgbImage(int width, int height, const Texel& texel)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(width, height, 1, GL_RGB, GL_UNSIGNED_BYTE);
    for (int t = 0; t < height; ++t)
        for (int s = 0; s < width; ++s)
        {
            const osg::Vec3 c = texel(s, t);
            // Clamped before the cast, which would wrap values outside 0..255; a channel of 127.6
            // is stored as 128.
            for (int i = 0; i < 3; ++i)
                image->data(s, t)[i] = std::uint8_t(std::lround(std::fmin(255.0f, std::fmax(0.0f, c[i]))));
        }
    return image;
}

// Noise around mid grey, shifted by a tint, each channel rounded on its own:
// what a detail texture usually is.
Texel tintedNoise(unsigned seed, const osg::Vec3& tint)
{
    return [seed, tint](int s, int t) {
        const std::uint32_t h =
            (std::uint32_t(s) * 374761393u + std::uint32_t(t) * 668265263u + seed) * 2246822519u;
        // The top byte of h, 0 to 255, gives a grey from 76.8 to 178.8, so tints of up to about 13
        // stay clear of the clamp. The same texel and seed give the same grey on each call.
        const float grey = 128.0f + float(int(h >> 24) - 128) * 0.4f;
        return osg::Vec3(grey, grey, grey) + tint;
    };
}

std::vector<const osg::Image*> pointers(const std::vector<osg::ref_ptr<osg::Image>>& images)
{
    // Borrowed pointers: the images must outlive the result. An empty entry stays as null, so the
    // index is still the class number.
    std::vector<const osg::Image*> out;
    for (const auto& image : images)
        out.push_back(image.get());
    return out;
}

TEST(PackedDetailTest, PatternPlusTintGivesBackEveryClassTexture)
{
    // Class 1 has no texture; class 3 is left out; class 2 is a plain colour
    // (a flat pattern with a large tint).
    const std::vector<osg::ref_ptr<osg::Image>> images = {
        rgbImage(16, 8, tintedNoise(11, osg::Vec3(-7.6f, 10.2f, -12.7f))), nullptr,
        rgbImage(16, 8, [](int, int) { return osg::Vec3(30, 230, 40); })};
    std::string why;
    const auto packed = PackedDetail::pack(pointers(images), why);
    ASSERT_NE(nullptr, packed) << why;
    const osg::Image& image = *packed->getImage();
    ASSERT_EQ(16, image.s());
    ASSERT_EQ(8, image.t());
    ASSERT_EQ(GLenum(GL_RGBA), image.getPixelFormat());
    ASSERT_EQ(GLenum(GL_UNSIGNED_BYTE), image.getDataType());

    for (unsigned k : {0u, 2u})
        for (int t = 0; t < 8; ++t)
            for (int s = 0; s < 16; ++s)
            {
                const unsigned char* texel = images[k]->data(s, t);
                // For class 2 the pattern is (30 + 230 + 40) / 3 = 100, and the tint adds -70, 130
                // and -60 to give the colour back.
                const float pattern = image.data(s, t)[k];
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(float(texel[i]), pattern + 255.0f * packed->getTint(k)[i],
                                PackedDetail::TOLERANCE)
                        << "class " << k << " texel " << s << "," << t << " channel " << i;
            }
    for (int t = 0; t < 8; ++t)
        for (int s = 0; s < 16; ++s)
        {
            // Classes without a texture leave their channel at 0, also class 3, which the list
            // does not reach.
            EXPECT_EQ(0, image.data(s, t)[1]) << s << "," << t;
            EXPECT_EQ(0, image.data(s, t)[3]) << s << "," << t;
        }
    EXPECT_EQ(osg::Vec3(), packed->getTint(1));
    EXPECT_EQ(osg::Vec3(), packed->getTint(3));
    // The plain colour's pattern is its brightness; the tint the rest.
    EXPECT_EQ(100, image.data(0, 0)[2]);
    EXPECT_NEAR(-70.0f / 255.0f, packed->getTint(2).x(), 1e-6f);
    EXPECT_NEAR(130.0f / 255.0f, packed->getTint(2).y(), 1e-6f);
}

TEST(PackedDetailTest, TexturesThatDoNotPackAreNamedWithTheReason)
{
    const Texel grey = tintedNoise(3, osg::Vec3(2, 0, -2));
    osg::ref_ptr<osg::Image> volume = new osg::Image;
    volume->allocateImage(8, 8, 2, GL_RGB, GL_UNSIGNED_BYTE);
    struct Case
    {
        const char* what;
        std::vector<osg::ref_ptr<osg::Image>> images;
        const char* why;
    };
    // The class count is the length of the list, empty entries included, so two textures in five
    // entries are too many. In the colour pattern red rises with s and green with t, so the gap
    // between the channels changes from texel to texel and no single tint fits.
    const Case cases[] = {
        {"five classes",
         {rgbImage(8, 8, grey), nullptr, nullptr, nullptr, rgbImage(8, 8, grey)},
         "5 classes, more than 4"},
        {"no texture at all", {nullptr, nullptr}, "no class has a texture"},
        {"nothing", {}, "no class has a texture"},
        {"sizes that differ",
         {rgbImage(8, 8, grey), rgbImage(16, 8, grey)},
         "class 1's texture is 16x8, class textures before it 8x8"},
        {"a volume", {volume}, "class 0's texture is not a 2D image"},
        // Red and green apart: a colour pattern, not a tinted grey one.
        {"a colour pattern",
         {rgbImage(8, 8, grey),
          rgbImage(8, 8, [](int s, int t) { return osg::Vec3(100 + 10 * s, 100 + 10 * t, 100); })},
         "class 1's texture varies in colour, not only in brightness, at "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string why;
        EXPECT_EQ(nullptr, PackedDetail::pack(pointers(c.images), why));
        // Position 0 means the reason begins with the expected text; what follows it is left open.
        EXPECT_EQ(0u, why.find(c.why)) << why;
    }
}

} // namespace
