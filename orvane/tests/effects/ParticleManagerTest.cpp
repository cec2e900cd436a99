/*
 * Checks how the process-wide particle manager registers particle systems, retires them and
 * switches them off and on. The fixture hangs the manager's nodes below the test scene's root
 * before each test, and update then plays single frames on that scene at chosen simulation times.
 * A system enters through activate and, after deactivate, stays registered as pending until its
 * particles are dead and a later scene traversal takes it out. The last test drives the on and off
 * switch through the console command and follows it into emitters and the effect manager.
 */
#include <gtest/gtest.h>
#include <osg/FrameStamp>
#include <osg/Geode>
#include <osgParticle/ParticleSystemUpdater>
#include <osgUtil/CullVisitor>
#include <osgUtil/UpdateVisitor>

#include "Console.h"
#include "EffectTestSupport.h"
#include "scene/NodeUserData.h"
#include "effects/ParticleEffectNode.h"

namespace
{
// The frame counter belongs to the fixture object and so starts again at zero for each test, while
// the manager itself is shared by the whole process.
class ParticleManagerTest : public effects_test::EffectsFixture
{
protected:
    ParticleManager& manager() { return ParticleManager::instance(); }

    // One frame at the simulation time: the update traversal of the scene,
    // then the particle systems' update, which the library's updater does
    // in the cull traversal.
    void update(double time)
    {
        // OSG's updater ignores a frame number it has already handled, so the number has to rise
        // with every call. It ages particles by the difference to the previous simulation time, so
        // its first frame only sets the starting time. The scene is traversed before the cull
        // step, which means the manager sees deaths one frame late.
        osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
        stamp->setFrameNumber(++frame_);
        stamp->setSimulationTime(time);
        osgUtil::UpdateVisitor visitor;
        visitor.setFrameStamp(stamp.get());
        visitor.setTraversalNumber(frame_);
        scene_.root_->accept(visitor);
        osg::ref_ptr<osgUtil::CullVisitor> cull = new osgUtil::CullVisitor;
        cull->setFrameStamp(stamp.get());
        manager().getUpdater()->traverse(*cull);
    }

    // A system with particles that live the given seconds.
    static osg::ref_ptr<osgParticle::ParticleSystem> systemWithParticles(int count, double life)
    {
        osg::ref_ptr<osgParticle::ParticleSystem> system = new osgParticle::ParticleSystem;
        // Nothing is drawn in these tests, and a system that freezes when culled would never age.
        system->setFreezeOnCull(false);
        // The life has to be set before the loop, because each particle is a copy of the template
        // made at its creation.
        system->getDefaultParticleTemplate().setLifeTime(life);
        for (int i = 0; i < count; ++i)
            system->createParticle(nullptr);
        return system;
    }

    unsigned frame_ = 0;
};

TEST_F(ParticleManagerTest, SetUpHangsTheUpdaterAndTheGeodeBelowTheRoot)
{
    osg::Group* group = manager().getEffectsGroup();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->getName(), "ParticleEffectsGroup");
    EXPECT_TRUE(scene_.root_->containsNode(group));
    // The order matters to the next two checks, which look the children up by index.
    ASSERT_EQ(group->getNumChildren(), 2u);
    EXPECT_EQ(group->getChild(0)->getName(), "ParticleSystemUpdater");
    EXPECT_EQ(group->getChild(1)->getName(), "ParticleEffectsGeode");
    EXPECT_NE(group->getUpdateCallback(), nullptr);
}

TEST_F(ParticleManagerTest, RegisteredSystemsAreDrawnDepthSortedInTheOrderTheyCame)
{
    osg::ref_ptr<osgParticle::ParticleSystem> first = systemWithParticles(0, 1);
    osg::ref_ptr<osgParticle::ParticleSystem> second = systemWithParticles(0, 1);
    manager().activate(first.get());
    manager().activate(second.get());
    // A second activation must neither add another entry nor give the system a new bin, so the
    // first one still has bin 4 below.
    manager().activate(first.get()); // once only
    EXPECT_EQ(manager().getUpdater()->getNumParticleSystems(), 2u);
    EXPECT_EQ(manager().getEffectsGeode()->getNumDrawables(), 2u);
    // Bins are drawn in ascending number, so a system registered later is drawn over an earlier
    // one. Depth sorting applies only among the drawables within one bin.
    EXPECT_EQ(first->getStateSet()->getBinNumber(), 4);
    EXPECT_EQ(second->getStateSet()->getBinNumber(), 5);
    EXPECT_EQ(first->getStateSet()->getBinName(), "DepthSortedBin");
}

TEST_F(ParticleManagerTest, DeactivatedSystemsLeaveOnlyOnceTheirLastParticleHasDied)
{
    osg::ref_ptr<osgParticle::ParticleSystem> living = systemWithParticles(3, 1.0);
    osg::ref_ptr<osgParticle::ParticleSystem> never = systemWithParticles(0, 1.0);
    manager().activate(living.get());
    // This frame gives the updater its starting time; the particles' age is still zero.
    update(0.0);
    EXPECT_EQ(manager().getNumParticles(), 3u);

    // Never registered: nothing to schedule.
    manager().deactivate(never.get());
    EXPECT_FALSE(manager().isPending(never.get()));
    // Deactivated and activated again before dying: registered, not pending.
    manager().deactivate(living.get());
    EXPECT_TRUE(manager().isPending(living.get()));
    // Activating again has to cancel the pending removal, or the system would vanish when its
    // present particles die although it is in use again.
    manager().activate(living.get());
    EXPECT_FALSE(manager().isPending(living.get()));
    EXPECT_TRUE(manager().isRegistered(living.get()));

    manager().deactivate(living.get());
    update(0.5);
    EXPECT_TRUE(manager().isRegistered(living.get())) << "still shows live particles";
    EXPECT_EQ(manager().getNumParticles(), 3u);
    // A particle dies in the first update after its age has passed its
    // life; the system leaves in the traversal after that.
    update(1.6);
    update(1.7);
    EXPECT_EQ(manager().getNumParticles(), 0u);
    EXPECT_TRUE(manager().isRegistered(living.get()));
    update(1.8);
    EXPECT_FALSE(manager().isRegistered(living.get()));
    EXPECT_FALSE(manager().isPending(living.get()));
    EXPECT_EQ(manager().getEffectsGeode()->getNumDrawables(), 0u);
}

TEST_F(ParticleManagerTest, TogglingSwitchesDrawingSwitchableEmittersAndNewEffects)
{
    effects_test::writeParticleEffect("glow",
                                      "<Emitter><Counter><ConstantRate value=\"5\" /></Counter></Emitter>");
    // A switchable effect of a model (with user data) and a spawned one-off.
    osg::ref_ptr<ParticleEffectNode> member = new ParticleEffectNode;
    osg::ref_ptr<ParticleEffectNode> oneoff = new ParticleEffectNode;
    for (ParticleEffectNode* node : {member.get(), oneoff.get()})
    {
        // Each node gets its own instance, so switching one emitter cannot affect the other.
        ParticleEffect::Instance instance = manager().instantiate("glow", true);
        node->addEmitterProgram(instance.first.get(), instance.second.get());
        scene_.root_->addChild(node);
    }
    osg::ref_ptr<NodeUserData> user_data = new NodeUserData;
    // The member's emitter depends on the name "boost" being enabled; the one-off has no user data
    // and so no such condition.
    user_data->name_sets_.push_back({"boost"});
    user_data->setNameEnabled("boost", true);
    member->setUserData(user_data.get());
    osgParticle::ModularEmitter* member_emitter = member->getEmitterProgram(0).emitter_.get();
    osgParticle::ModularEmitter* oneoff_emitter = oneoff->getEmitterProgram(0).emitter_.get();
    // A time other than zero makes the restart visible further down.
    member_emitter->setCurrentTime(3.0);

    Console::instance().executeCommand("toggleParticleSystemUpdate");
    EXPECT_TRUE(manager().areEffectsOff());
    EXPECT_FALSE(manager().getEffectsGroup()->containsNode(manager().getEffectsGeode()));
    EXPECT_FALSE(member_emitter->getEnabled());
    // Only the emitter with switch names is disabled. The one-off keeps its state, and new effects
    // are held back by the effect manager instead.
    EXPECT_TRUE(oneoff_emitter->getEnabled());
    EXPECT_TRUE(EffectManager::instance().isSuppressed());

    Console::instance().executeCommand("toggleParticleSystemUpdate");
    EXPECT_FALSE(manager().areEffectsOff());
    EXPECT_TRUE(manager().getEffectsGroup()->containsNode(manager().getEffectsGeode()));
    EXPECT_TRUE(member_emitter->getEnabled());
    EXPECT_EQ(member_emitter->getCurrentTime(), 0.0) << "restarted";
    EXPECT_FALSE(EffectManager::instance().isSuppressed());

    // A member whose switch names do not match stays off.
    user_data->setNameEnabled("boost", false);
    // The emitter is switched off by hand first, so the pair of toggles would turn it on if the
    // names were not consulted. Four toggles in all leave the shared manager switched on for later
    // tests.
    member_emitter->setEnabled(false);
    Console::instance().executeCommand("toggleParticleSystemUpdate");
    Console::instance().executeCommand("toggleParticleSystemUpdate");
    EXPECT_FALSE(member_emitter->getEnabled());
}
} // namespace
