/*
 * Exercises TextureManager on real DDS files written into a temporary folder: loading, caching,
 * size counting, failures and unloading. A typical test writes its files, sets the texture
 * parameters, asks a manager for a path and then checks the texture, the size total or the
 * captured log. What depends on the driver comes in through Texture::Hooks, so only the last test
 * asks for a GL context. The parameters live in one shared instance and are read at each load, so
 * they must be set before the request they are meant to affect.
 */
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <osg/Image>
#include <osg/State>
#include <osg/Texture2D>
#include <osgDB/WriteFile>

#include "GlTestContext.h"
#include "GlobalParameters.h"
#include "InTemporaryFolder.h"
#include "LogCapture.h"
#include "ThrownMessage.h"
#include "render/TextureManager.h"

namespace
{

class TextureManagerTest : public InTemporaryFolder
{
protected:
    void SetUp() override
    {
        // The path created below is relative, so it resolves against whatever working directory
        // the base set-up leaves; the base has to go first.
        InTemporaryFolder::SetUp();
        GlobalParameters& p = GlobalParameters::instance();
        // Set again for each test because the instance is shared and some tests change the
        // quality. 0 keeps images at full size; the anisotropy of 4 is only a request, which the
        // driver maximum can lower.
        p.set<unsigned>("client.graphics.texture_quality", 0);
        p.set<unsigned>("client.graphics.anisotropic_filtering", 4);
        std::filesystem::create_directories("data/textures/models");
    }

    // A DDS file of an RGBA image with its mipmap chain down to 1 by 1.
    static void writeDds(const std::string& path, unsigned side)
    {
        // Doubles as the offset of the level about to be added. For side 4 the levels take 64, 16
        // and 4 bytes, so the offsets become 64 and 80 and the total ends at 84.
        std::size_t total = 0;
        osg::Image::MipmapDataType offsets;
        for (unsigned s = side; s >= 1; s /= 2)
        {
            if (s != side)
                offsets.push_back(static_cast<unsigned>(total));
            total += std::size_t(s) * s * 4;
        }
        // Zeroed by the parentheses, and owned by the image from setImage on: USE_NEW_DELETE makes
        // it free the array with delete[].
        auto* data = new unsigned char[total]();
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->setImage(static_cast<int>(side), static_cast<int>(side), 1, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE,
                        data, osg::Image::USE_NEW_DELETE, 1);
        // Has to follow setImage, which clears the offsets an image already has.
        image->setMipmapLevels(offsets);
        ASSERT_TRUE(osgDB::writeImageFile(*image, path)) << path;
    }

    // Expected size of an unreduced texture. Side 64 gives 16384 + 4096 + 1024 + 256 + 64 + 16 + 4
    // = 21844 bytes.
    static std::size_t fullChainBytes(unsigned side)
    {
        std::size_t total = 0;
        for (unsigned s = side; s >= 1; s /= 2)
            total += std::size_t(s) * s * 4;
        return total;
    }
};

TEST_F(TextureManagerTest, SamePathGivesTheSameTextureAndSizesAddUp)
{
    writeDds("data/textures/models/a.dds", 256);
    writeDds("data/textures/models/b.dds", 64);
    // Declared outside the manager's scope so that it catches the messages of both constructor and
    // destructor.
    LogCapture log;
    {
        TextureManager manager;
        Texture* a = manager.getResource("data/textures/models/a.dds", false);
        // The flag asks for a warning when a texture has to be created. A cached one gives none
        // even with true, while b below, new and requested with true, does.
        EXPECT_EQ(manager.getResource("data/textures/models/a.dds", true), a);
        EXPECT_FALSE(log.contains("Warning : Creating textures resource"));
        Texture* b = manager.getResource("data/textures/models/b.dds", true);
        EXPECT_TRUE(log.contains("Warning : Creating textures resource data/textures/models/b.dds\n"));
        EXPECT_NE(a, b);
        EXPECT_EQ(manager.getTotalTextureSize(), fullChainBytes(256) + fullChainBytes(64));
        EXPECT_EQ(a->getOsgTexture()->getImage()->s(), 256);
        EXPECT_EQ(a->getOsgTexture()->getMaxAnisotropy(), 1.0f); // no driver maximum given
        EXPECT_EQ(a->getOsgTexture()->getWrap(osg::Texture::WRAP_S), osg::Texture::REPEAT);
        EXPECT_TRUE(log.contains("Texture data/textures/models/a.dds is uncompressed\n"));
    }
    EXPECT_TRUE(log.contains("textures manager constructor.\n"));
    EXPECT_TRUE(log.contains("textures destructor\n"));
    EXPECT_TRUE(log.contains("Unloading data/textures/models/a.dds\n"));
    EXPECT_TRUE(log.contains("Unloading data/textures/models/b.dds\n"));
}

TEST_F(TextureManagerTest, ReducedTexturesCountTheirReducedSize)
{
    writeDds("data/textures/models/big.dds", 512);
    GlobalParameters::instance().set<unsigned>("client.graphics.texture_quality", 1);
    Texture::Hooks hooks;
    // Lower than the requested 4, so the texture must end up with 2.
    hooks.max_anisotropy = [] { return 2.0f; };
    TextureManager manager(hooks);
    Texture* big = manager.getResource("data/textures/models/big.dds", false);
    EXPECT_EQ(big->getOsgTexture()->getImage()->s(), 256);
    EXPECT_EQ(big->getOsgTexture()->getMaxAnisotropy(), 2.0f);
    // A reduced texture keeps one level and no smaller ones: 262144 bytes here, not the 349524 of
    // a full chain from 256.
    EXPECT_EQ(manager.getTotalTextureSize(), std::size_t(256) * 256 * 4);
}

// Loaded textures blend two mipmap levels unless the hooks say not to (a
// software renderer), when they read the nearest level alone.
TEST_F(TextureManagerTest, MinificationBlendsMipmapLevelsUnlessTheHooksSayNot)
{
    writeDds("data/textures/models/a.dds", 256);
    const std::pair<std::function<bool()>, osg::Texture::FilterMode> cases[] = {
        {nullptr, osg::Texture::LINEAR_MIPMAP_LINEAR},
        {[] { return true; }, osg::Texture::LINEAR_MIPMAP_LINEAR},
        {[] { return false; }, osg::Texture::LINEAR_MIPMAP_NEAREST},
    };
    for (const auto& [blend, filter] : cases)
    {
        Texture::Hooks hooks;
        hooks.blend_mipmap_levels = blend;
        // Hooks are given at construction, and a new manager has nothing cached, so each case
        // really loads the file.
        TextureManager manager(hooks);
        Texture* texture = manager.getResource("data/textures/models/a.dds", false);
        EXPECT_EQ(texture->getOsgTexture()->getFilter(osg::Texture::MIN_FILTER), filter);
        EXPECT_EQ(texture->getOsgTexture()->getFilter(osg::Texture::MAG_FILTER), osg::Texture::LINEAR);
    }
}

TEST_F(TextureManagerTest, UnloadingEveryTextureReturnsTheTotalToZero)
{
    writeDds("data/textures/models/a.dds", 512);
    writeDds("data/textures/models/b.dds", 256);
    // Texture a comes in at 128 by 128 and b, after the change below, in full. Unloading must take
    // off what each one added, 65536 and 349524 bytes, whatever the setting is by then.
    GlobalParameters::instance().set<unsigned>("client.graphics.texture_quality", 2);
    TextureManager manager;
    manager.getResource("data/textures/models/a.dds", false);
    GlobalParameters::instance().set<unsigned>("client.graphics.texture_quality", 0);
    manager.getResource("data/textures/models/b.dds", false);
    EXPECT_EQ(manager.getTotalTextureSize(), std::size_t(128) * 128 * 4 + fullChainBytes(256));
    // A level whose resource file lists nothing (here: none at all) unloads
    // every texture.
    manager.loadResourceSet("no-level.xml");
    EXPECT_TRUE(manager.getResourceNames().empty());
    EXPECT_EQ(manager.getTotalTextureSize(), 0u);
}

TEST_F(TextureManagerTest, UnloadableTexturesThrowAndAreNotCached)
{
    TextureManager manager;
    struct Case
    {
        const char* path;
        const char* message;
    };
    writeText("data/textures/models/garbage.dds", "not an image");
    // A valid image outside the texture folder, so the case that climbs to it with .. fails for
    // its path and not for want of a file.
    writeDds("data/secret.dds", 64);
    const Case cases[] = {
        {"data/textures/models/missing.dds", "Cannot load texture data/textures/models/missing.dds"},
        {"data/textures/models/garbage.dds", "Cannot load texture data/textures/models/garbage.dds"},
        {"data/textures/models/../../secret.dds",
         "Cannot load texture data/textures/models/../../secret.dds: not a plain relative path."},
        {"/etc/hostname", "Cannot load texture /etc/hostname: not a plain relative path."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(thrownMessage([&] { manager.getResource(c.path, false); }), c.message) << c.path;
    // A failed request leaves neither a name nor bytes behind, which is also what lets the retry
    // below succeed.
    EXPECT_TRUE(manager.getResourceNames().empty());
    EXPECT_EQ(manager.getTotalTextureSize(), 0u);

    // A file that appears later loads on the next request.
    writeDds("data/textures/models/missing.dds", 64);
    EXPECT_NE(manager.getResource("data/textures/models/missing.dds", false), nullptr);
}

// Uploads into a small window's GL context under Xvfb.
class TextureManagerGlTest : public TextureManagerTest
{
protected:
    void SetUp() override
    {
        TextureManagerTest::SetUp();
        // Skipping during set-up keeps the test body from running, so the body can use context_
        // without a null check.
        context_ = glTestContext();
        if (!context_)
            GTEST_SKIP() << "No GL context; run under xvfb-run";
    }

    static osg::GraphicsContext* context_;
};

osg::GraphicsContext* TextureManagerGlTest::context_ = nullptr;

TEST_F(TextureManagerGlTest, TextureIsUploadedWhenLoaded)
{
    writeDds("data/textures/models/a.dds", 128);
    Texture::Hooks hooks;
    hooks.gl_state = [] { return context_->getState(); };
    TextureManager manager(hooks);
    Texture* texture = manager.getResource("data/textures/models/a.dds", false);
    // OSG keeps texture objects per context ID. Nothing is drawn here, so a non-null object shows
    // that getResource itself did the upload.
    EXPECT_NE(texture->getOsgTexture()->getTextureObject(context_->getState()->getContextID()), nullptr);
}

} // namespace
