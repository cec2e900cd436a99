#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "TankTestSupport.h"
#include "VisualTestScene.h"
#include "effects/EffectManager.h"
#include "effects/ParticleManager.h"
#include "models/ModelManager.h"
#include "models/OvmOsgVisitor.h"
#include "tanks/Tank.h"
#include "terrain/TerrainData.h"

// The scene of the visual tests with the game's own tank and weapon
// settings, and a flat terrain at height 0 for the tanks' wheels to stand on.
class TankScene : public VisualTestScene
{
protected:
    void SetUp() override
    {
        VisualTestScene::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        tank_test::setGlobalParameters();
        ASSERT_TRUE(GlobalParameters::instance().loadParameters("data/config/weapon_systems.xml"));
        // The sound names the visuals play.
        ASSERT_TRUE(GlobalParameters::instance().loadParameters("data/config/sounds.xml"));
        // The mines' markers are HUD elements.
        ASSERT_TRUE(GlobalParameters::instance().loadParameters("data/config/hud.xml"));
        terrain_.setHeights(65, 65, 2.0f, std::vector<float>(65 * 65, 0.0f));
        Tank::setTerrainData(&terrain_);
    }

    void TearDown() override
    {
        Tank::setTerrainData(nullptr);
        VisualTestScene::TearDown();
    }

    // The client's tank at the pose, awake, with its visual.
    Tank* clientTank(const Matrix& pose, const std::string& model = "hornet")
    {
        Tank* tank = mirrorIntoClient<Tank>(*serverObject(model, "Tank", pose));
        tank->setTransform(pose);
        tank->setSleeping(false);
        return tank;
    }

    terrain::TerrainData terrain_;
};

// The tank scene with the models' effect nodes, as in the client: the model
// converter spawns the shipped effects, the particle manager hangs in the
// scene.
class EffectTankScene : public TankScene
{
protected:
    void SetUp() override
    {
        setenv("ALSOFT_DRIVERS", "null", 0);
        TankScene::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        SceneManager& scene = SceneManager::instance();
        ParticleManager::instance().setUp(scene.getRootNode());
        EffectManager::instance().setScene(&scene);
        EffectManager::installModelEffectFactory();
        // Models converted by earlier tests lack their effect nodes.
        ModelManager::instance().loadResourceSet("no_such_list.xml");
    }

    void TearDown() override
    {
        OvmOsgVisitor::setEffectFactory(OvmOsgVisitor::EffectFactory());
        TankScene::TearDown();
        ModelManager::instance().loadResourceSet("no_such_list.xml");
        if (osg::Group* particles = ParticleManager::instance().getEffectsGroup())
            if (osg::Group* root = SceneManager::instance().getRootNode())
                root->removeChild(particles);
        ParticleManager::instance().releaseSceneNodes();
        EffectManager::instance().setScene(nullptr);
    }
};
