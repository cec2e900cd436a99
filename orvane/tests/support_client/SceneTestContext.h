#pragma once

#include <vector>

#include <GL/gl.h>
#include <osg/Camera>
#include <osg/Image>
#include <osgDB/Registry>

#include "GlTestContext.h"
#include "Matrix.h"
#include "scene/OsgNodeWrapper.h"
#include "models/ReaderWriterOvm.h"
#include "scene/SceneManager.h"

#include "GlobalParameters.h"

// The off-screen drawing surface of the scene tests: big enough for a
// screenshot to show something, small enough to compare quickly. One per test
// program, made current on every call; null without a display.
constexpr int SCENE_TEST_WIDTH = 160;
constexpr int SCENE_TEST_HEIGHT = 120;

inline osg::GraphicsContext* sceneTestContext()
{
    static osg::GraphicsContext* const context = createTestContext(SCENE_TEST_WIDTH, SCENE_TEST_HEIGHT, true);
    if (context)
        context->makeCurrent();
    return context;
}

// Every setting the scene manager, its camera, the shader store, the model
// conversion and the level-of-detail code read, at the values of
// config_client.xml unless a test sets its own.
inline void setSceneTestParameters()
{
    GlobalParameters& p = GlobalParameters::instance();
    p.set<unsigned>("client.log.osg_notify_level", 1);
    p.set<float>("camera.fov", 60.0f);
    p.set<float>("camera.hither", 0.5f);
    p.set<float>("camera.yon", 1000.0f);
    p.set<bool>("client.shadows.enabled", false);
    p.set<unsigned>("client.shadows.map_size", 1024);
    p.set<unsigned>("client.graphics.shader_quality", 2);
    p.set<unsigned>("client.graphics.water_quality", 2);
    p.set<unsigned>("client.graphics.texture_quality", 0);
    p.set<unsigned>("client.graphics.anisotropic_filtering", 1);
    p.set<unsigned>("client.graphics.instance_batch_size", 16);
    p.set<bool>("client.graphics.cache_statesets", true);
    p.set<float>("client.graphics.lod_scale", 1.0f);
    p.set<float>("client.graphics.particle_max_screen_share", 0.0f);
    p.set<unsigned>("instances.num_layers", 3);
    p.set<unsigned>("instances.cell_resolution", 9);
    p.set<float>("instances.base_draw_distance", 90.0f);
    p.set<bool>("hud.enable", true);
    p.set<float>("physics.time_scale", 1.0f);
    p.set<std::vector<float>>("lod_class.default", {150.0f, 300.0f, 600.0f});
}

// The scene manager makes the file registry cache what it reads by file name,
// as the client wants it. Tests write different files under the same names
// in their temporary folders, so each test that made the scene leaves the
// cache empty and off again for the tests after it in the same program.
inline void forgetCachedFiles()
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    registry->clearObjectCache();
    if (osgDB::Options* options = registry->getOptions())
        options->setObjectCacheHint(osgDB::Options::CACHE_NONE);
}

// The scene camera's clear colour and mask, put back as found when it goes:
// a test that paints its own background leaves the default one to the tests
// after it in the same program, some of which tell what they drew from it.
class SavedClearColour
{
public:
    SavedClearColour()
    {
        if (const osg::Camera* camera = SceneManager::instance().getOsgCamera())
        {
            colour_ = camera->getClearColor();
            mask_ = camera->getClearMask();
            saved_ = true;
        }
    }
    ~SavedClearColour()
    {
        osg::Camera* camera = SceneManager::instance().getOsgCamera();
        if (saved_ && camera)
        {
            camera->setClearColor(colour_);
            camera->setClearMask(mask_);
        }
    }
    SavedClearColour(const SavedClearColour&) = delete;
    SavedClearColour& operator=(const SavedClearColour&) = delete;

private:
    osg::Vec4 colour_;
    GLbitfield mask_ = 0;
    bool saved_ = false;
};

// A model loaded by name, turned by yaw about the vertical axis, placed at
// the position, in the scene at the given level of detail.
inline osg::ref_ptr<OsgNodeWrapper> placeModel(const std::string& name, const Vector& position, float yaw,
                                               unsigned level)
{
    osg::ref_ptr<OsgNodeWrapper> model = ReaderWriterOvm::loadModel(name);
    Matrix m;
    m.loadCoordRotation(yaw, 1);
    m.setTranslation(position);
    model->setTransform(m);
    model->addToScene();
    model->setLodLevel(level);
    return model;
}

// Puts the scene's camera at the eye, looking at the target, y up.
inline void lookFrom(const Vector& eye, const Vector& target)
{
    Matrix camera;
    camera.loadOrientation(target - eye, Vector(0, 1, 0));
    camera.setTranslation(eye);
    SceneManager::instance().getCamera().setTransform(camera);
}

// One frame of the scene, read back from the test surface.
inline osg::ref_ptr<osg::Image> renderFrame()
{
    SceneManager::instance().render();
    glFinish();
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->readPixels(0, 0, SCENE_TEST_WIDTH, SCENE_TEST_HEIGHT, GL_RGB, GL_UNSIGNED_BYTE);
    return image;
}
