#pragma once

// The scene of the source-tree scene tests rebuilt with the sun's shadow on,
// at a smaller map than the game's so that llvmpipe draws it quickly.

#include <string>

#include <GL/gl.h>
#include <osg/MatrixTransform>
#include <osg/Uniform>
#include <osgDB/Registry>

#include "GlobalParameters.h"
#include "SceneTestContext.h"
#include "scene/OsgNodeWrapper.h"
#include "scene/PlainOsgNode.h"
#include "scene/SceneManager.h"
#include "render/Shadow.h"

inline Shadow* rebuildSceneWithShadows(unsigned map_size = 512)
{
    GlobalParameters& p = GlobalParameters::instance();
    p.set<bool>("client.shadows.enabled", true);
    p.set<unsigned>("client.shadows.map_size", map_size);
    p.set<float>("client.shadows.polygon_offset_factor", 2.0f);
    p.set<float>("client.shadows.polygon_offset_units", 4.0f);
    SceneManager& scene = SceneManager::instance();
    scene.useShadows();
    scene.initScene();
    scene.setWindowSize(SCENE_TEST_WIDTH, SCENE_TEST_HEIGHT);
    scene.setClearColor(Vector(0.45f, 0.6f, 0.8f), GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    scene.setAmbient(0.35f);
    scene.setLightDirection(Vector(0.5f, -1.0f, -0.4f));
    return dynamic_cast<Shadow*>(scene.getShadow());
}

// Stops the scene's clock at 0 so that the water's waves, which follow it,
// stand still and every run draws the same frame. False when the scene has
// no clock.
inline bool freezeSceneTime()
{
    osg::Uniform* time = SceneManager::instance().getRootNode()->getStateSet()->getUniform("elapsed_time");
    if (!time)
        return false;
    time->setUpdateCallback(nullptr);
    time->set(0.0f);
    return true;
}

// Leaves the scene settings as the other scene tests expect them: no shadow
// made by the next scene built.
inline void forgetShadows()
{
    GlobalParameters::instance().set<bool>("client.shadows.enabled", false);
    SceneManager::instance().setHooks(SceneManager::Hooks());
}

// A model converted afresh from its file, past the model cache, turned by yaw
// about the vertical axis and placed in the scene: its shadow flags and
// shaders follow the shadowed scene even when an earlier test of the program
// loaded it without shadows. Null when the file holds no model.
inline osg::ref_ptr<OsgNodeWrapper> placeFreshModel(const std::string& name, const Vector& position,
                                                    float yaw)
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    registry->clearObjectCache();
    osg::ref_ptr<osg::Node> node = registry->readNode("data/models/" + name + ".ovm", nullptr).getNode();
    auto* root = dynamic_cast<osg::MatrixTransform*>(node.get());
    if (!root)
        return nullptr;
    osg::ref_ptr<OsgNodeWrapper> model = new PlainOsgNode(root);
    Matrix m;
    m.loadCoordRotation(yaw, 1);
    m.setTranslation(position);
    model->setTransform(m);
    model->addToScene();
    model->setLodLevel(0);
    return model;
}
