#pragma once

#include <filesystem>
#include <string>

#include <osg/GraphicsContext>
#include <osg/Image>
#include <osgDB/WriteFile>

#include "Color.h"
#include "GlTestContext.h"
#include "GlobalParameters.h"
#include "InTemporaryFolder.h"
#include "SceneTestContext.h"
#include "Vector2d.h"
#include "scene/SceneManager.h"

// The drawing surface of the HUD tests: 4:3 as the reference numbers of the
// HUD keys are, with stencil bits for the minimap's circle. One per test
// program; null without a display.
constexpr int HUD_TEST_WIDTH = 640;
constexpr int HUD_TEST_HEIGHT = 480;

inline osg::GraphicsContext* hudTestContext()
{
    static osg::GraphicsContext* const context = createTestContext(HUD_TEST_WIDTH, HUD_TEST_HEIGHT, true, 8);
    if (context)
        context->makeCurrent();
    return context;
}

// What the HUD tests set up in their working folder: a scene whose window
// is 1024 x 768 and a reference screen of 768 pixels, so that HUD keys in
// pixels are HUD units times 768, and Debian's font in data/fonts.
// Textures are written by the tests.
struct HudTestScene
{
    // False without a display.
    static bool prepare()
    {
        if (!hudTestContext())
            return false;
        setSceneTestParameters();
        GlobalParameters::instance().set<float>("hud.ref_screen_height", 768.0f);
        std::filesystem::create_directories("data/fonts");
        std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                   "data/fonts/DejaVuSans.ttf", std::filesystem::copy_options::skip_existing);
        SceneManager& scene = SceneManager::instance();
        scene.setHooks(SceneManager::Hooks());
        scene.initScene();
        scene.setWindowSize(1024, 768);
        return true;
    }

    // An opaque texture of the given size in texels, one colour.
    static void writeTexture(const std::string& path, int width, int height, const Color& c)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->allocateImage(width, height, 1, GL_RGBA, GL_UNSIGNED_BYTE);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image->setColor(osg::Vec4(c.r_, c.g_, c.b_, c.a_), x, y);
        ASSERT_TRUE(osgDB::writeImageFile(*image, path)) << path;
    }

    // The keys of a quad element.
    static void setQuadKeys(const std::string& name, const Vector2d& position, const Vector2d& ref_corner,
                            float vert_size, const std::string& texture = std::string())
    {
        GlobalParameters& p = GlobalParameters::instance();
        p.set<Vector2d>("hud." + name + ".position", position);
        p.set<Vector2d>("hud." + name + ".ref_corner", ref_corner);
        p.set<float>("hud." + name + ".vert_size", vert_size);
        p.set<Color>("hud." + name + ".color", Color(1, 1, 1, 1));
        if (!texture.empty())
            p.set<std::string>("hud." + name + ".texture", texture);
    }

    // The keys of a text element or notification area.
    static void setTextKeys(const std::string& name, const Vector2d& position, const Vector2d& ref_corner,
                            float char_size, unsigned num_lines = 1)
    {
        GlobalParameters& p = GlobalParameters::instance();
        p.set<Vector2d>("hud." + name + ".position", position);
        p.set<Vector2d>("hud." + name + ".ref_corner", ref_corner);
        p.set<float>("hud." + name + ".char_size", char_size);
        p.set<std::string>("hud." + name + ".font_name", "DejaVuSans.ttf");
        p.set<Color>("hud." + name + ".color", Color(1, 1, 1, 1));
        p.set<unsigned>("hud." + name + ".text_align", 0);
        p.set<float>("hud." + name + ".backdrop_offset", 0.0f);
        p.set<unsigned>("hud." + name + ".num_lines", num_lines);
    }
};

// A temporary data folder with the HUD test scene.
class HudTestFolder : public InTemporaryFolder, protected HudTestScene
{
protected:
    void SetUp() override
    {
        InTemporaryFolder::SetUp();
        if (!prepare())
            GTEST_SKIP() << "no display: run under xvfb-run";
    }

    void TearDown() override
    {
        forgetCachedFiles();
        InTemporaryFolder::TearDown();
    }
};
