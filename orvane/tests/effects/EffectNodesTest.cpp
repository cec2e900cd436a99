/*
 * Checks how effect groups are turned into scene nodes and how those nodes live and leave. A spawn
 * through EffectManager yields a pair, a ParticleEffectNode and a SoundEffectNode, normally hung
 * below the fixture's scene root. The tests then call cullPass by hand, which sets the level of
 * detail, drops finished emitters and queues finished nodes for removal. No frame loop runs:
 * emitter time is set directly, and queued nodes stay in the scene until removeQueued is called.
 * The effect, particle and sound managers are reached as singletons, and the fixture's log shows
 * what was loaded.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <osg/Group>
#include <osgParticle/ConnectedParticleSystem>

#include "EffectTestSupport.h"
#include "Exception.h"
#include "scene/NodeUserData.h"
#include "effects/ParticleEffectNode.h"
#include "sound/SoundEffectNode.h"
#include "sound/SoundSource.h"
#include "effects/ToggleParticleEffectsVisitor.h"

namespace
{
// A puff of ten particles a second that lives for the given seconds
// (0: endless); trail makes it a connected system.
std::string puff(float life, bool trail = false)
{
    // The connected flag belongs inside the particle element, the life and the rate inside the
    // emitter. The particle's own life of 1 is separate from the emitter's life passed in.
    return std::string("<Particle><LifeTime value=\"1\" />") + (trail ? "<Connected />" : "") +
           "</Particle><Emitter><LifeTime value=\"" + std::to_string(life) +
           "\" /><Counter><ConstantRate value=\"10\" /></Counter></Emitter>";
}

// Writes a small set of effects that the tests share. The order of entries in a group matters,
// because tests address emitters by index.
class EffectNodesTest : public effects_test::EffectsFixture
{
protected:
    void SetUp() override
    {
        // The base set-up has to run first. What follows only writes files; a group and the
        // effects it names are read at its first spawn.
        EffectsFixture::SetUp();
        effects_test::writeParticleEffect("flash", puff(0.5f));
        effects_test::writeParticleEffect("plume", puff(0.0f));
        effects_test::writeParticleEffect("trail", puff(0.0f, true));
        sound_test::writeWav("data/sounds/bang.wav", 1, 22050, 2205);
        // Index 0 is the timed flash, which starts after 2 s and lasts 0.5 s, and index 1 the
        // endless plume. The tests on finishing rely on the sum, 2.5 s.
        effects_test::writeEffectGroup("blast", "<ParticleEffect name=\"flash\" delay=\"2\" />"
                                                "<ParticleEffect name=\"plume\" delay=\"0\" />"
                                                "<SoundEffect name=\"bang.wav\" loop=\"false\" />");
        // Has no particle effect, so its particle node starts out empty. The loop flag is written
        // as 1 here and as false above, which covers both spellings.
        effects_test::writeEffectGroup("quiet_bang", "<SoundEffect name=\"bang.wav\" loop=\"1\" />");
        // The connected system is at index 0 and an ordinary one at index 1, so one node can show
        // both level-of-detail rules.
        effects_test::writeEffectGroup("trail", "<ParticleEffect name=\"trail\" delay=\"0\" />"
                                                "<ParticleEffect name=\"plume\" delay=\"0\" />");
    }

    EffectManager& effects() { return EffectManager::instance(); }
    ParticleManager& particles() { return ParticleManager::instance(); }
    // Looks in the fixture's queue, not in the scene graph: a node waiting for removal is still a
    // child of its parent.
    bool queuedForRemoval(osg::Node* node) const
    {
        for (const osg::ref_ptr<osg::Node>& queued : scene_.removed_)
            if (queued == node)
                return true;
        return false;
    }
};

TEST_F(EffectNodesTest, ASpawnBuildsOnePairPerParticleEffectAndOneSourcePerSoundBelowTheParent)
{
    // The pair holds references of its own, so the nodes outlive their removal from the scene for
    // as long as the test needs them.
    const EffectManager::Nodes nodes = effects().createEffect("blast", scene_.root_.get(), Vector(1, 2, 3));
    ParticleEffectNode& particle_node = *nodes.first;
    SoundEffectNode& sound_node = *nodes.second;
    EXPECT_EQ(particle_node.getName(), "blast");
    EXPECT_EQ(sound_node.getName(), "blast-snd");
    EXPECT_TRUE(scene_.root_->containsNode(&particle_node));
    EXPECT_TRUE(scene_.root_->containsNode(&sound_node));
    EXPECT_EQ(particle_node.getMatrix().getTrans(), osg::Vec3d(1, 2, 3));
    EXPECT_TRUE(particle_node.getRemoveWhenDone());

    // One emitter and program pair per particle effect, in the order of the group file.
    ASSERT_EQ(particle_node.getNumEmitterPrograms(), 2u);
    const ParticleEffectNode::EmitterProgram flash = particle_node.getEmitterProgram(0);
    EXPECT_EQ(flash.emitter_->getName(), "flash.xml");
    EXPECT_EQ(flash.emitter_->getStartTime(), 2.0) << "the delay";
    EXPECT_EQ(particle_node.getEmitterProgram(1).emitter_->getName(), "plume.xml");
    // Not created disabled: the systems are registered at once.
    EXPECT_TRUE(particles().isRegistered(flash.emitter_->getParticleSystem()));

    ASSERT_EQ(sound_node.getNumChildren(), 1u);
    SoundSource* source = sound_node.getSoundSource(0);
    ASSERT_NE(source, nullptr);
    // The source wants to play straight after the spawn, although the node does not count as
    // enabled. That flag follows setEnabled and reset, not the spawn.
    EXPECT_TRUE(source->getWantsToPlay());
    EXPECT_FALSE(source->getLooping());
    EXPECT_FALSE(sound_node.isEnabled());
}

TEST_F(EffectNodesTest, TheGroupFileLoadsOnceWithWhatItNames)
{
    effects().createEffect("blast", scene_.root_.get(), Vector(0, 0, 0));
    EXPECT_NE(particles().findResource("flash"), nullptr);
    EXPECT_NE(particles().findResource("plume"), nullptr);
    EXPECT_NE(SoundManager::instance().findResource("bang.wav"), nullptr);
    EXPECT_EQ(log_->count("Creating effect_loader resource blast"), 1u);
    // Counts the creation messages of every kind of resource, so a reloaded particle effect or
    // sound would be noticed as well as a reloaded group.
    const std::size_t creating = log_->count("Creating ");
    effects().createEffect("blast", scene_.root_.get(), Vector(0, 0, 0));
    EXPECT_EQ(log_->count("Creating "), creating) << "the second spawn loads nothing";
}

TEST_F(EffectNodesTest, AGroupThatCannotBeLoadedAddsNothingToTheParent)
{
    // Three ways to fail: no file at all, a file whose root element is not a group, and a proper
    // group that names a particle effect without a file.
    sound_test::writeFile("data/effects/wrong.xml", "<ParticleEffect />");
    effects_test::writeEffectGroup("dangling", "<ParticleEffect name=\"nowhere\" delay=\"0\" />");
    for (const char* name : {"absent", "wrong", "dangling"})
    {
        SCOPED_TRACE(name);
        EXPECT_THROW(effects().createEffect(name, scene_.root_.get(), Vector(0, 0, 0)), Exception);
        EXPECT_EQ(scene_.root_->getNumChildren(), 1u) << "only the particle manager's group";
        // The failed group is not kept, so a later spawn cannot pick up a half-loaded one.
        EXPECT_EQ(effects().findResource(name), nullptr);
    }
    try
    {
        effects().createEffect("wrong", nullptr, Vector(0, 0, 0));
    }
    catch (Exception& e)
    {
        EXPECT_NE(e.getMessage().find("data/effects/wrong.xml is not a valid effects xml file.\n"),
                  std::string::npos)
            << e.getMessage();
    }
}

TEST_F(EffectNodesTest, AnOrientedSpawnTurnsTheEffectsAxisOntoTheDirection)
{
    // The direction has length 2 on purpose. The axis below must still come out with length 1, so
    // the direction may turn the effect but not scale it.
    const EffectManager::Nodes nodes =
        effects().createEffectOriented("quiet_bang", Vector(4, 0, 0), Vector(0, 0, -2), false, nullptr);
    for (const osg::Matrixd& m : {nodes.first->getMatrix(), nodes.second->getMatrix()})
    {
        // OSG multiplies row vectors from the left. Subtracting the transformed origin takes out
        // the translation and leaves the turned y axis.
        const osg::Vec3d axis = osg::Vec3d(0, 1, 0) * m - osg::Vec3d(0, 0, 0) * m;
        EXPECT_NEAR(axis.x(), 0.0, 1e-6);
        EXPECT_NEAR(axis.y(), 0.0, 1e-6);
        EXPECT_NEAR(axis.z(), -1.0, 1e-6);
        EXPECT_EQ(m.getTrans(), osg::Vec3d(4, 0, 0));
    }
    // Without a parent the nodes hang nowhere.
    EXPECT_EQ(nodes.first->getNumParents(), 0u);
    EXPECT_EQ(nodes.second->getNumParents(), 0u);
}

TEST_F(EffectNodesTest, AnEffectOfSoundsAloneLeavesTheSceneAtTheFirstCullPass)
{
    const EffectManager::Nodes nodes =
        effects().createEffect("quiet_bang", scene_.root_.get(), Vector(0, 0, 0));
    EXPECT_EQ(nodes.first->getNumChildren(), 0u);
    EXPECT_TRUE(nodes.second->getSoundSource(0)->getLooping());
    // With no emitters there is nothing to wait for, so a single pass is enough to queue the node.
    nodes.first->cullPass(0.0f);
    EXPECT_TRUE(queuedForRemoval(nodes.first.get()));
    // The sound node stays while its source lives.
    nodes.second->cullPass();
    EXPECT_FALSE(queuedForRemoval(nodes.second.get()));
    // Taking the child out by hand stands for a source that has ended; the looping one would not
    // end by itself.
    nodes.second->removeChildren(0, 1);
    nodes.second->cullPass();
    EXPECT_TRUE(queuedForRemoval(nodes.second.get()));
    EXPECT_TRUE(log_->contains("quiet_bang-snd SoundEffectNode suicide"));
    // The passes only queue. The parent's child list changes here, after which just the particle
    // manager's group is left.
    scene_.removeQueued();
    EXPECT_EQ(scene_.root_->getNumChildren(), 1u);
}

TEST_F(EffectNodesTest, ParticlesThinOutWithDistanceExceptOnTrails)
{
    struct Case
    {
        float distance, scale;
        int every;
    };
    // The result is the whole part of distance times scale, plus 1. 35 * 0.1 = 3.5 gives 4, 9.99 *
    // 0.1 stays below 1 and gives 1, and exactly 10 gives 2. A scale of 0 turns thinning off at
    // any distance.
    const Case cases[] = {{35, 0.1f, 4}, {0, 0.1f, 1}, {9.99f, 0.1f, 1}, {10, 0.1f, 2}, {500, 0.0f, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(ParticleEffectNode::levelOfDetail(c.distance, c.scale), c.every)
            << c.distance << " m at scale " << c.scale;

    const EffectManager::Nodes nodes = effects().createEffect("trail", scene_.root_.get(), Vector(0, 0, 0));
    nodes.first->cullPass(35.0f); // at the fixture's scale 0.1
    // A connected system draws a line through its successive particles, so leaving some out would
    // change its shape. It stays at 1 while its neighbour in the same node goes to 4.
    osgParticle::ParticleSystem* trail = nodes.first->getEmitterProgram(0).emitter_->getParticleSystem();
    ASSERT_NE(dynamic_cast<osgParticle::ConnectedParticleSystem*>(trail), nullptr);
    EXPECT_EQ(trail->getLevelOfDetail(), 1);
    EXPECT_EQ(nodes.first->getEmitterProgram(1).emitter_->getParticleSystem()->getLevelOfDetail(), 4);
}

TEST_F(EffectNodesTest, ADelayedTimedEmitterFinishesOnlyAfterDelayAndLifeAndThenLeaves)
{
    const EffectManager::Nodes nodes = effects().createEffect("blast", scene_.root_.get(), Vector(0, 0, 0));
    ParticleEffectNode& node = *nodes.first;
    osgParticle::ModularEmitter* flash = node.getEmitterProgram(0).emitter_.get();
    // Fetched before the pair is dropped, because afterwards the node offers no way to reach the
    // system.
    osgParticle::ParticleSystem* system = flash->getParticleSystem();
    // Delay 2 s plus life 0.5 s; the system holds no particle throughout.
    for (double now : {0.0, 1.0, 2.49})
    {
        flash->setCurrentTime(now);
        node.cullPass(0.0f);
        EXPECT_EQ(node.getNumEmitterPrograms(), 2u) << now;
    }
    flash->setCurrentTime(2.5);
    node.cullPass(0.0f);
    // At 2.5 s the flash goes and the plume moves up to index 0. The system is not just let go but
    // handed to the particle manager as pending, and the node stays for the plume's sake.
    ASSERT_EQ(node.getNumEmitterPrograms(), 1u);
    EXPECT_EQ(node.getEmitterProgram(0).emitter_->getName(), "plume.xml");
    EXPECT_TRUE(particles().isPending(system));
    EXPECT_FALSE(queuedForRemoval(&node));

    // The endless one finishes once switched off; then the node goes.
    node.getEmitterProgram(0).emitter_->setEnabled(false);
    node.cullPass(0.0f);
    EXPECT_EQ(node.getNumChildren(), 0u);
    EXPECT_TRUE(queuedForRemoval(&node));
}

TEST_F(EffectNodesTest, AFinishedPairWithLiveParticlesStaysUntilTheyDie)
{
    const EffectManager::Nodes nodes = effects().createEffect("blast", scene_.root_.get(), Vector(0, 0, 0));
    osgParticle::ModularEmitter* flash = nodes.first->getEmitterProgram(0).emitter_.get();
    // Puts one live particle into the system. The time of 3 s is past the end at 2.5 s, so the
    // particle is the only thing that still holds the pair.
    flash->getParticleSystem()->createParticle(nullptr);
    flash->setCurrentTime(3.0);
    nodes.first->cullPass(0.0f);
    EXPECT_EQ(nodes.first->getNumEmitterPrograms(), 2u);
}

TEST_F(EffectNodesTest, WhileSuppressedSpawnsAreEmptyButGroupedEffectsAreBuiltInFull)
{
    // Suppression still yields two valid nodes, so callers need no null check, but they are empty
    // and not attached to the parent given.
    effects().setSuppressed(true);
    const EffectManager::Nodes empty = effects().createEffect("blast", scene_.root_.get(), Vector(0, 0, 0));
    EXPECT_EQ(empty.first->getNumChildren(), 0u);
    EXPECT_EQ(empty.second->getNumChildren(), 0u);
    EXPECT_EQ(empty.first->getNumParents(), 0u);
    EXPECT_EQ(effects().findResource("blast"), nullptr) << "nothing is loaded";

    // A grouped effect is switched by name later and has to exist by then, so it is built despite
    // the suppression, which must be in force again afterwards.
    const EffectManager::Nodes grouped = effects().createGroupedEffect("blast", "smoke", scene_.root_.get());
    EXPECT_TRUE(effects().isSuppressed()) << "restored";
    EXPECT_EQ(grouped.first->getNumEmitterPrograms(), 2u);
    EXPECT_EQ(grouped.second->getNumChildren(), 1u);
    EXPECT_FALSE(grouped.first->getRemoveWhenDone());
    EXPECT_FALSE(grouped.second->getRemoveWhenDone());
    auto* user_data = dynamic_cast<NodeUserData*>(grouped.first->getUserData());
    ASSERT_NE(user_data, nullptr);
    // Both nodes share one user data object, so switching a name there applies to particles and
    // sound together.
    EXPECT_EQ(grouped.second->getUserData(), user_data);
    EXPECT_TRUE(user_data->hasName("smoke"));
    EXPECT_TRUE(user_data->hasName(LOD_GROUP_NAME[0])) << "with the level-of-detail set";
    // Kept when finished: the group switches it on again later.
    grouped.first->getEmitterProgram(0).emitter_->setCurrentTime(10.0);
    grouped.first->getEmitterProgram(1).emitter_->setEnabled(false);
    grouped.first->cullPass(0.0f);
    EXPECT_EQ(grouped.first->getNumEmitterPrograms(), 2u);
    EXPECT_FALSE(queuedForRemoval(grouped.first.get()));
}

TEST_F(EffectNodesTest, EnablingDoesNotRestartARunOutTimedEmitterButResetDoes)
{
    // The fourth argument creates the effect disabled.
    const EffectManager::Nodes nodes =
        effects().createEffectOriented("blast", Vector(0, 0, 0), Vector(0, 1, 0), true, scene_.root_.get());
    ParticleEffectNode& node = *nodes.first;
    osgParticle::ModularEmitter* flash = node.getEmitterProgram(0).emitter_.get();
    osgParticle::ModularEmitter* plume = node.getEmitterProgram(1).emitter_.get();
    // Created disabled: nothing registered, no sound wanted.
    EXPECT_FALSE(particles().isRegistered(flash->getParticleSystem()));
    EXPECT_FALSE(nodes.second->getSoundSource(0)->getWantsToPlay());

    node.setEnabled(false);
    EXPECT_FALSE(flash->getEnabled());
    EXPECT_FALSE(plume->getEnabled());
    // Moves the flash past its end at 2.5 s while the node is off, so that enabling meets an
    // emitter that has already run out.
    flash->setCurrentTime(3.0);
    node.setEnabled(true);
    EXPECT_TRUE(particles().isRegistered(flash->getParticleSystem()));
    EXPECT_FALSE(flash->getEnabled()) << "a timed emitter is not switched on again";
    EXPECT_TRUE(plume->getEnabled());
    // The endless emitter has its clock set back to 0 on enabling, whereas the timed one is left
    // as it was.
    EXPECT_EQ(plume->getCurrentTime(), 0.0);

    // Reset restarts only a node whose switch names match.
    node.reset();
    EXPECT_FALSE(flash->getEnabled()) << "no user data: nothing happens";
    // The default level-of-detail set gives the node switch names that match, which is what reset
    // requires.
    osg::ref_ptr<NodeUserData> user_data = new NodeUserData;
    user_data->addDefaultLodSet();
    node.setUserData(user_data.get());
    node.reset();
    EXPECT_TRUE(flash->getEnabled());
    // Back at 0, the flash goes through its 2 s delay and 0.5 s life once more.
    EXPECT_EQ(flash->getCurrentTime(), 0.0);

    // The sound node: on starts its sources, reset on an enabled node stops
    // and starts them again.
    nodes.second->setEnabled(true);
    EXPECT_TRUE(nodes.second->getSoundSource(0)->getWantsToPlay());
    nodes.second->setEnabled(false);
    EXPECT_FALSE(nodes.second->getSoundSource(0)->getWantsToPlay());
    // Reset starts here from a node that is switched off, and leaves it on with its source wanting
    // to play.
    nodes.second->reset();
    EXPECT_TRUE(nodes.second->isEnabled());
    EXPECT_TRUE(nodes.second->getSoundSource(0)->getWantsToPlay());
}

TEST_F(EffectNodesTest, ACopyGetsSystemsOfItsOwnAndRunsOnlyWhenItsSwitchNamesMatch)
{
    const EffectManager::Nodes nodes =
        effects().createEffectOriented("trail", Vector(0, 0, 0), Vector(0, 1, 0), true, scene_.root_.get());
    osg::ref_ptr<NodeUserData> user_data = new NodeUserData;
    // A set with a single name that is not switched on yet, so the first copy finds no match.
    user_data->name_sets_.push_back({"boost"});
    nodes.first->setUserData(user_data.get());

    osg::ref_ptr<ParticleEffectNode> off =
        static_cast<ParticleEffectNode*>(nodes.first->clone(osg::CopyOp::DEEP_COPY_NODES));
    EXPECT_FALSE(off->getRemoveWhenDone());
    ASSERT_EQ(off->getNumEmitterPrograms(), 2u);
    const ParticleEffectNode::EmitterProgram copied = off->getEmitterProgram(0);
    osgParticle::ParticleSystem* original = nodes.first->getEmitterProgram(0).emitter_->getParticleSystem();
    EXPECT_NE(copied.emitter_->getParticleSystem(), original);
    // Emitter and program of the copy must share one new system. If they pointed to different
    // ones, the program would not move the particles that the emitter creates.
    EXPECT_EQ(copied.emitter_->getParticleSystem(), copied.program_->getParticleSystem());
    EXPECT_FALSE(copied.emitter_->getEnabled());
    EXPECT_FALSE(particles().isRegistered(copied.emitter_->getParticleSystem()));

    // The same original is copied again with the name switched on. This time the copy starts
    // enabled, with its system registered.
    user_data->setNameEnabled("boost", true);
    osg::ref_ptr<ParticleEffectNode> on =
        static_cast<ParticleEffectNode*>(nodes.first->clone(osg::CopyOp::DEEP_COPY_NODES));
    EXPECT_TRUE(on->getEmitterProgram(0).emitter_->getEnabled());
    EXPECT_TRUE(particles().isRegistered(on->getEmitterProgram(0).emitter_->getParticleSystem()));

    // cloneEmitters: new emitters on copies of the systems; the programs
    // keep theirs.
    osgParticle::ModularEmitter* before = on->getEmitterProgram(1).emitter_.get();
    // Remembered before the call, since the emitter that leads to it is replaced.
    osgParticle::ParticleSystem* before_system = before->getParticleSystem();
    on->cloneEmitters();
    EXPECT_NE(on->getEmitterProgram(1).emitter_.get(), before);
    EXPECT_NE(on->getEmitterProgram(1).emitter_->getParticleSystem(), before_system);
    EXPECT_EQ(on->getEmitterProgram(1).program_->getParticleSystem(), before_system);
}

TEST_F(EffectNodesTest, ToggleVisitorSwitchesOnlyEffectsWithUserData)
{
    // Both effects hang below the same root, so one traversal reaches both. The grouped one has
    // user data, the one-off has none.
    const EffectManager::Nodes member = effects().createGroupedEffect("trail", "boost", scene_.root_.get());
    const EffectManager::Nodes oneoff = effects().createEffect("trail", scene_.root_.get(), Vector(0, 0, 0));
    // Switched on before either visit, so the names match when the second visitor enables the
    // effect again. Its emitters are endless; a timed one that had run out would stay off.
    static_cast<NodeUserData*>(member.first->getUserData())->setNameEnabled("boost", true);
    ToggleParticleEffectsVisitor off(false);
    scene_.root_->accept(off);
    EXPECT_FALSE(member.first->getEmitterProgram(0).emitter_->getEnabled());
    EXPECT_TRUE(oneoff.first->getEmitterProgram(0).emitter_->getEnabled());
    ToggleParticleEffectsVisitor on(true);
    scene_.root_->accept(on);
    EXPECT_TRUE(member.first->getEmitterProgram(0).emitter_->getEnabled());
}
} // namespace
