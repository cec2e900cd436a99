/*
 * Checks that the particle effects carried inside tank models respond to what the tank does: wheel
 * dust, weapon tracers, the muzzle flash and the invincibility sparks. A test makes a client tank,
 * looks up effect nodes by name below its visual's model, drives them through TankVisual or
 * TankVisualEffects, and then reads the osgParticle emitter, counter, shooter or placer behind the
 * node. The fixture's base must install the effect factory and drop cached models before a tank is
 * made, or the models would come without their effect nodes. Emitter state is read directly after
 * the call, so no test here depends on particles being drawn.
 */
#include <cstdlib>

#include <gtest/gtest.h>
#include <osg/MatrixTransform>
#include <osgParticle/ConstantRateCounter>
#include <osgParticle/RadialShooter>

#include "LogCapture.h"
#include "TankScene.h"
#include "weapons/InstantHitWeaponClient.h"
#include "instancing/CircularPlacer.h"
#include "effects/EffectManager.h"
#include "models/ModelManager.h"
#include "models/OvmOsgVisitor.h"
#include "effects/ParticleEffectNode.h"
#include "effects/ParticleManager.h"
#include "visuals/TankVisual.h"
#include "visuals/TankVisualEffects.h"

namespace
{
// Hornets whose models carry their effect nodes, their particles thinned
// with distance as in the client.
class TankEffectNodesTest : public EffectTankScene
{
protected:
    void SetUp() override
    {
        EffectTankScene::SetUp();
        // A failed ASSERT in the base only returns from the base's own SetUp, so the failure has
        // to be looked for here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        GlobalParameters::instance().set<float>("client.graphics.particle_lod_scale", 0.02f);
    }

    static TankVisual* visualOf(const Tank& tank) { return TankVisualEffects::getVisual(tank); }

    // Returns the first node of that name below the model, or null when there is none or it is not
    // a ParticleEffectNode. Callers assert on the result before using it.
    static ParticleEffectNode* effect(osg::Node* model, const std::string& name)
    {
        const std::vector<osg::Node*> found = SceneManager::instance().findNodesByName(name, model);
        return found.empty() ? nullptr : dynamic_cast<ParticleEffectNode*>(found.front());
    }
};

TEST_F(TankEffectNodesTest, WheelDustFollowsEachTanksOwnSpeed)
{
    // Both tanks use the default hornet model, so emitter state shared between copies of the model
    // would show up as one tank's dust rate appearing on the other.
    Tank* driving = clientTank(at(Vector(10, 5, 10)));
    Tank* standing = clientTank(at(Vector(20, 5, 10)));
    TankVisual* visual = visualOf(*driving);
    ASSERT_EQ(visual->getWheelDirtNodes().size(), 2u);
    driving->setLinearVel(Vector(0, 0, -4));
    visual->updateWheelDirt();
    // The standing tank is updated last on purpose: if the two shared a counter, this call would
    // overwrite the driving tank's rate with 0 and the check for 60 below would fail.
    visualOf(*standing)->updateWheelDirt();
    for (osg::Node* node : visual->getWheelDirtNodes())
    {
        osgParticle::ModularEmitter* emitter =
            static_cast<ParticleEffectNode*>(node)->getEmitterProgram(0).emitter_.get();
        auto* counter = dynamic_cast<osgParticle::ConstantRateCounter*>(emitter->getCounter());
        ASSERT_NE(counter, nullptr);
        // At a speed of 4 the dust is expected at 60 particles per second, thrown out at no more
        // than 1.6.
        EXPECT_NEAR(counter->getNumberOfParticlesPerSecondToCreate(), 60.0, 1e-3);
        auto* shooter = dynamic_cast<osgParticle::RadialShooter*>(emitter->getShooter());
        ASSERT_NE(shooter, nullptr);
        EXPECT_NEAR(shooter->getInitialSpeedRange().maximum, 1.6f, 1e-3f);
    }
    // The casts are unchecked here because the loop above has already asserted the counter's type
    // on the same model.
    for (osg::Node* node : visualOf(*standing)->getWheelDirtNodes())
        EXPECT_EQ(static_cast<osgParticle::ConstantRateCounter*>(
                      static_cast<ParticleEffectNode*>(node)->getEmitterProgram(0).emitter_->getCounter())
                      ->getNumberOfParticlesPerSecondToCreate(),
                  0.0);
}

// Every tank a player equips has the tracers of the machine gun, the
// flamethrower and the laser that their settings name; each runs while its
// weapon's group is on, and the weapon sets its particles' life.
TEST_F(TankEffectNodesTest, TracersOfEachSecondaryWeaponRunWhileItFiresAndTheWeaponSetsTheirLife)
{
    // The weapon name is also the prefix of its settings, so "mg" reads mg.tracer_effect and
    // mg.effect_group. The speed is the mean particle speed expected of that tracer.
    const struct
    {
        const char* weapon;
        float speed;
    } weapons[] = {{"mg", 300.0f}, {"flamethrower", 25.0f}, {"laser", 400.0f}};
    float x = 0.0f;
    for (const char* model : {"hornet", "brummbaer"})
        for (const auto& w : weapons)
        {
            SCOPED_TRACE(std::string(model) + " " + w.weapon);
            const std::string tracer =
                *GlobalParameters::instance().get<std::string>(std::string(w.weapon) + ".tracer_effect");
            const std::string group =
                *GlobalParameters::instance().get<std::string>(std::string(w.weapon) + ".effect_group");
            // Two models times three weapons make six tanks in one scene, placed at x = 10, 20 and
            // so on up to 60 so that they stand apart.
            Tank* tank = clientTank(at(Vector(x += 10.0f, 5, 10)), model);
            TankVisualEffects effects;
            const std::vector<WeaponEffects::TracerEmitter*> tracers =
                effects.findTracerEmitters(*tank, tracer);
            ASSERT_EQ(tracers.size(), 1u);
            EXPECT_NEAR(tracers[0]->getMeanSpeed(), w.speed, 1e-3f);
            ParticleEffectNode* node = effect(visualOf(*tank)->getModelNode(), tracer);
            ASSERT_NE(node, nullptr);
            osgParticle::ModularEmitter* emitter = node->getEmitterProgram(0).emitter_.get();
            tracers[0]->setParticleLifetime(0.125f);
            // 0.125 is a power of two, so it survives the change from float to double and can be
            // compared exactly.
            EXPECT_EQ(emitter->getParticleSystem()->getDefaultParticleTemplate().getLifeTime(), 0.125);

            // Off until the weapon's effect group is switched on.
            EXPECT_FALSE(emitter->getEnabled());
            effects.setFiringEffects(*tank, group, true);
            EXPECT_TRUE(emitter->getEnabled());
            EXPECT_TRUE(ParticleManager::instance().isRegistered(emitter->getParticleSystem()));
            effects.setFiringEffects(*tank, group, false);
            EXPECT_FALSE(emitter->getEnabled());
        }
}

// A tank's weapons are set up before its visual loads the model: the
// secondary weapon a tank is made with finds its tracers all the same, as
// does one the player equips later.
TEST_F(TankEffectNodesTest, TheSecondaryWeaponOfEachTankFindsItsTracersWhenItFires)
{
    const struct
    {
        const char* model;
        const char* equipment; // a super section of equipment.xml, or none
        const char* weapon;
    } cases[] = {{"hornet", nullptr, "mg"},
                 {"brummbaer", "secondary_weapon0", "mg"},
                 {"dribbler", nullptr, "tractor_beam"},
                 {"hornet", "secondary_weapon1", "flamethrower"},
                 {"brummbaer", "secondary_weapon2", "laser"}};
    TankVisualEffects effects;
    // Clears the global effects pointer on every way out, including the early return of a failed
    // ASSERT. It is declared after effects and so destroyed before it, which keeps the pointer
    // from outliving the object.
    struct Installed
    {
        explicit Installed(WeaponEffects* e) { setWeaponEffects(e); }
        ~Installed() { setWeaponEffects(nullptr); }
    } installed(&effects);
    float x = 0.0f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.model) + " " + c.weapon);
        // A new capture for each case keeps one tank's warnings from failing the next.
        LogCapture log;
        Tank* tank = clientTank(at(Vector(x += 10.0f, 5, 10)), c.model);
        if (c.equipment)
            tank->loadParameters("data/config/equipment.xml", c.equipment);
        // Fetched only after the equipment is loaded, since that can change the weapon in slot 1;
        // the section name checked below proves which one is there.
        auto* weapon = dynamic_cast<InstantHitWeaponClient*>(tank->getWeaponSystems()[1]);
        ASSERT_NE(weapon, nullptr);
        EXPECT_EQ(weapon->getSection(), c.weapon);
        ASSERT_TRUE(weapon->startFiring());
        EXPECT_EQ(weapon->getNumTracerEmitters(), 1u);
        weapon->stopFiring();
        EXPECT_FALSE(log.contains("No tracer effect found")) << log.text();
    }
}

// The soccer tank's tractor beam casts its ray from the barrel's muzzle: its
// tracers hang in the barrel and run while the beam pulls; its cannon has
// the muzzle flash.
TEST_F(TankEffectNodesTest, TheSoccerTanksTractorBeamRunsFromItsBarrelWhileItPulls)
{
    Tank* tank = clientTank(at(Vector(10, 5, 10)), "dribbler");
    TankVisual* visual = visualOf(*tank);
    const std::string tracer = *GlobalParameters::instance().get<std::string>("tractor_beam.tracer_effect");
    const std::string group = *GlobalParameters::instance().get<std::string>("tractor_beam.effect_group");
    TankVisualEffects effects;
    ASSERT_EQ(effects.findTracerEmitters(*tank, tracer).size(), 1u);
    // The search starts at the barrel's transform, so a hit proves that the tracer hangs in the
    // barrel and not just somewhere in the model.
    ParticleEffectNode* beam = effect(visual->getBarrelTransform(), tracer);
    ASSERT_NE(beam, nullptr);
    EXPECT_NE(effect(visual->getBarrelTransform(), "muzzle_flash"), nullptr);
    osgParticle::ModularEmitter* emitter = beam->getEmitterProgram(0).emitter_.get();
    EXPECT_FALSE(emitter->getEnabled());
    effects.setFiringEffects(*tank, group, true);
    EXPECT_TRUE(emitter->getEnabled());
    effects.setFiringEffects(*tank, group, false);
    EXPECT_FALSE(emitter->getEnabled());
}

TEST_F(TankEffectNodesTest, EveryShotStartsTheMuzzleFlashAgain)
{
    Tank* tank = clientTank(at(Vector(10, 5, 10)));
    ParticleEffectNode* flash = effect(visualOf(*tank)->getModelNode(), "muzzle_flash");
    ASSERT_NE(flash, nullptr);
    ASSERT_GT(flash->getNumEmitterPrograms(), 0u);
    osgParticle::ModularEmitter* emitter = flash->getEmitterProgram(0).emitter_.get();
    // The last flash has run out.
    emitter->setEnabled(false);
    // Any time other than zero would do; it makes the reset visible. Enabling alone would not be
    // enough, because an emitter with a finite lifetime stays silent once its clock has passed it.
    emitter->setCurrentTime(5.0);
    TankVisualEffects effects;
    effects.playFireEffect(*tank, "cannon_fire.ogg");
    EXPECT_TRUE(emitter->getEnabled());
    EXPECT_EQ(emitter->getCurrentTime(), 0.0);
    EXPECT_TRUE(ParticleManager::instance().isRegistered(emitter->getParticleSystem()));
}

TEST_F(TankEffectNodesTest, TheSixInvincibilitySparksCircleASixthOfATurnApart)
{
    Tank* tank = clientTank(at(Vector(10, 5, 10)));
    const std::vector<osg::Node*> found =
        SceneManager::instance().findNodesByName("tank_invincible", visualOf(*tank)->getModelNode());
    ASSERT_EQ(found.size(), 6u);
    for (std::size_t i = 0; i < found.size(); ++i)
    {
        auto* node = dynamic_cast<ParticleEffectNode*>(found[i]);
        ASSERT_NE(node, nullptr);
        auto* placer = dynamic_cast<CircularPlacer*>(node->getEmitterProgram(0).emitter_->getPlacer());
        ASSERT_NE(placer, nullptr);
        // The angle is in radians and a sixth of a turn is about 1.0472, so node 3 must start near
        // 3.1416. This also relies on the search returning the nodes in the order of their angles.
        EXPECT_NEAR(placer->getStartAngle(), static_cast<float>(i) * 1.04719755f, 1e-5f);
        // Off until the tank is invincible.
        EXPECT_FALSE(node->getEmitterProgram(0).emitter_->getEnabled());
    }
}
} // namespace
