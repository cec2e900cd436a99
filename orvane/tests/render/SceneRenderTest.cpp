/*
 * Renders whole frames of generated models and of a camera's outline, and checks how screenshots
 * are numbered and saved. The scene tests place their objects, aim the camera with lookFrom and
 * take the picture with renderFrame. One picture is compared with a stored reference, the other is
 * searched for line colours. The screenshot test works with relative paths in a temporary folder
 * and needs a GL context only for its second half.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <osg/Image>
#include <osgDB/ReadFile>

#include "ImageCompare.h"
#include "InTemporaryFolder.h"
#include "SourceTreeScene.h"
#include "scene/CameraGeode.h"
#include "scene/OsgNodeWrapper.h"
#include "models/ReaderWriterOvm.h"
#include "scene/SceneManager.h"
#include "render/ScreenshotWriter.h"

namespace
{

// The test scene of the generated models (tools/make_models --scene): a
// crate, a tank and a ring of instanced shrubs, lit from above left.
class SceneRenderTest : public SourceTreeScene
{
protected:
    SceneRenderTest() : SourceTreeScene("scene_tank") {}

    void TearDown() override
    {
        // The models leave the scene first, then the references go, and the base class tears down
        // last, when nothing placed by the test hangs in the graph any more.
        for (auto& model : models_)
            model->removeFromScene();
        models_.clear();
        SourceTreeScene::TearDown();
    }

    // The returned pointer is borrowed: models_ owns the wrapper, so it is valid until TearDown.
    OsgNodeWrapper* place(const std::string& name, const Vector& position, float yaw, unsigned level)
    {
        models_.push_back(placeModel(name, position, yaw, level));
        return models_.back().get();
    }

    std::vector<osg::ref_ptr<OsgNodeWrapper>> models_;
};

TEST_F(SceneRenderTest, GeneratedModelsLookAsBefore)
{
    // All positions, angles and levels here are part of the reference picture. Changing one of
    // them calls for a new reference image.
    place("scene_crate", Vector(-2.2f, 0.5f, 0.5f), 0.4f, 0);
    place("scene_crate", Vector(-2.0f, 0.5f, -2.5f), 1.1f, 2);
    place("scene_tank", Vector(1.2f, 0.0f, -1.5f), -0.6f, 0);
    for (int i = 0; i < 12; ++i)
    {
        // 0.5236 is about a twelfth of a full turn, so twelve shrubs close the ring of radius 4.5
        // around (0, 0, -1). For i = 3 the angle is 1.5708 and the shrub stands near (0, 0, 3.5).
        // The angle also serves as yaw, so each one is turned differently.
        const float angle = 0.5236f * static_cast<float>(i);
        place("scene_shrub", Vector(4.5f * std::cos(angle), 0.0f, -1.0f + 4.5f * std::sin(angle)), angle, 0);
    }
    lookFrom(Vector(0.0f, 4.0f, 8.0f), Vector(0.0f, 0.5f, -1.0f));

    osg::ref_ptr<osg::Image> image = renderFrame();
    const std::string reference =
        std::string(std::getenv("OMBREL_SOURCE_DIR")) + "/orvane/tests/render/reference/scene.png";
    // An empty text means that the pictures agree; otherwise the failure prints what the
    // comparison returned.
    EXPECT_EQ(compareWithReference(*image, reference), "");
    // The frame holds what was placed: neither the clear colour alone nor
    // an unlit blank.
    EXPECT_GT(SceneManager::instance().updateStatistics(), 1000u);
}

TEST_F(SceneRenderTest, TheCameraGeodeDrawsAFrustumOutline)
{
    osg::ref_ptr<osg::Camera> shown = new osg::Camera;
    // With near 1 and far 4, a camera at z = -2 that looks along -z has its frustum between z = -3
    // and z = -6. The view below looks at that stretch from the side.
    shown->setProjectionMatrixAsPerspective(40.0, 1.0, 1.0, 4.0);
    shown->setViewMatrixAsLookAt(osg::Vec3(0, 1, -2), osg::Vec3(0, 1, -8), osg::Vec3(0, 1, 0));
    osg::ref_ptr<CameraGeode> geode = new CameraGeode(shown.get());
    EXPECT_EQ(geode->getName(), "CameraGeode");
    SceneManager::instance().getDefaultGroup()->addChild(geode.get());
    lookFrom(Vector(6.0f, 3.0f, 0.0f), Vector(0.0f, 1.0f, -4.0f));
    osg::ref_ptr<osg::Image> image = renderFrame();
    // Some pixels of the outline are pure green, blue or red lines.
    unsigned coloured = 0;
    for (int y = 0; y < image->t(); ++y)
        for (int x = 0; x < image->s(); ++x)
        {
            const osg::Vec4 c = image->getColor(x, y);
            // Counts red with hardly any green, whatever the blue, and pure green. Pure blue is
            // not counted, as neither half accepts it.
            if ((c.r() > 0.9f && c.g() < 0.1f) || (c.g() > 0.9f && c.r() < 0.1f && c.b() < 0.1f))
                ++coloured;
        }
    EXPECT_GT(coloured, 20u);
    // Added to the group by hand and not through place(), so TearDown would not take it out.
    SceneManager::instance().getDefaultGroup()->removeChild(geode.get());
}

class ScreenshotTest : public InTemporaryFolder
{};

TEST_F(ScreenshotTest, NumbersSkipExistingFilesAndRestartWithAnotherPrefix)
{
    std::filesystem::create_directories("screenshots");
    std::filesystem::create_directories("movies");
    // The content is no picture: the numbering looks only at whether a file of that name exists.
    writeText("screenshots/000000.jpg", "x");
    writeText("screenshots/000001.jpg", "x");
    ScreenshotWriter writer;
    EXPECT_EQ(writer.nextFileName("screenshots/"), "screenshots/000002.jpg");
    // Number 2 was handed out but never written, and still the next call goes on to 3. The writer
    // counts on from its last name as long as the prefix stays the same.
    EXPECT_EQ(writer.nextFileName("screenshots/"), "screenshots/000003.jpg");
    EXPECT_EQ(writer.nextFileName("movies/intro"), "movies/intro000000.jpg");
    // The change of prefix made the writer forget its count, so it searches from 0 again and finds
    // 2 free. The prefix is plain text before the number, with or without a file name part.
    EXPECT_EQ(writer.nextFileName("screenshots/"), "screenshots/000002.jpg");

    // Skips only from here on; the numbering above has already been tested without a context.
    if (!sceneTestContext())
        GTEST_SKIP() << "no display: run under xvfb-run";
    glViewport(0, 0, SCENE_TEST_WIDTH, SCENE_TEST_HEIGHT);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_TRUE(writer.save("screenshots/"));
    // The call before took number 2, so save() writes number 3.
    osg::ref_ptr<osg::Image> saved = osgDB::readImageFile("screenshots/000003.jpg");
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->s(), SCENE_TEST_WIDTH);
    // JPEG does not keep colours exactly, so pure red is checked with a margin.
    EXPECT_GT(saved->getColor(10, 10).r(), 0.9f);
    // A folder that does not exist is not created; the error names the file.
    EXPECT_FALSE(writer.save("absent/"));
    EXPECT_FALSE(std::filesystem::exists("absent"));
}

} // namespace
