/*
 * Exercises the sound node against a real OpenAL implementation on a paused null device, so a
 * source changes state only when a test or the sound code makes it. The tests put nodes under the
 * fake scene's root, then step them by hand: an update traversal settles who holds a source and
 * who is queued for removal, and a cull traversal passes positions to OpenAL. Results are read
 * from the node, from OpenAL, from the removal list and from the captured log. Moving the listener
 * takes a node in or out of the 100-unit cull distance.
 */
#include <vector>

#include <AL/al.h>
#include <gtest/gtest.h>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>
#include <osgUtil/UpdateVisitor>

#include "Console.h"
#include "Matrix.h"
#include "SoundTestSupport.h"
#include "ThrownMessage.h"
#include "sound/SoundSource.h"
#include "scene/UpdateVisitorUserData.h"

using namespace sound_test;

namespace
{
class SoundSourceTest : public SoundFixture
{
protected:
    // The base must run first: it enters the temporary folder that these relative paths are
    // resolved in. Each file holds 800 frames at 8000 Hz, which is 0.1 s of sound.
    void SetUp() override
    {
        SoundFixture::SetUp();
        writeWav("data/sounds/beep.wav", 1, 8000, 800);
        writeWav("data/sounds/hum.wav", 1, 8000, 800);
    }

    // The visitor keeps a reference to the user data, so an object created in the call is freed
    // when the visitor goes out of scope. Null stands for a traversal without a body velocity.
    void update(osg::Referenced* user_data = nullptr)
    {
        osgUtil::UpdateVisitor visitor;
        visitor.setUserData(user_data);
        scene_.root_->accept(visitor);
    }

    // A plain visitor that only reports the cull type is enough to reach the node's cull-time
    // code; no camera or graphics context is involved.
    void cull()
    {
        osg::NodeVisitor visitor(osg::NodeVisitor::CULL_VISITOR, osg::NodeVisitor::TRAVERSE_ALL_CHILDREN);
        scene_.root_->accept(visitor);
    }

    // Tests follow this with update(), the pass in which nodes are checked against the new
    // listener position.
    void moveListenerTo(const Vector& position)
    {
        Matrix camera;
        camera.setTranslation(position);
        manager_->setListenerMatrix(camera);
    }

    // The position is set before start(), because starting already checks the range and may take a
    // source without waiting for an update: a loop at (500, 0, 0) comes back with none.
    osg::ref_ptr<SoundSource> loopAt(const Vector& position, bool start = true)
    {
        osg::ref_ptr<SoundSource> node = new SoundSource(*manager_, "hum.wav", true);
        node->setPosition(position);
        scene_.root_->addChild(node.get());
        if (start)
            node->start(true);
        return node;
    }

    // Entries stay in the list until removeQueued(), so this also finds nodes queued by earlier
    // updates of the same test.
    bool queuedForRemoval(const SoundSource* node) const
    {
        for (const auto& queued : scene_.removed_)
            if (queued.get() == node)
                return true;
        return false;
    }

    // A source name of 0 means the node holds none; testing it first keeps isPlaying() from being
    // asked in that case.
    static bool playing(const SoundSource* node) { return node->getAlSource() && node->isPlaying(); }
};

TEST_F(SoundSourceTest, OneShotPlaysAtItsPlaceAndGoesWhenFinished)
{
    osg::ref_ptr<SoundSource> node = manager_->playSound("beep.wav", Vector(1, 2, 3), 2.0f);
    ASSERT_EQ(scene_.root_->getNumChildren(), 1u);
    EXPECT_EQ(node->getName(), "snd_src_beep.wav");
    EXPECT_FALSE(node->getLooping());
    ASSERT_TRUE(playing(node.get()));
    const unsigned source = node->getAlSource();
    EXPECT_EQ(sourceInt(source, AL_BUFFER), static_cast<ALint>(node->getAlBuffer()));
    EXPECT_FLOAT_EQ(sourceFloat(source, AL_ROLLOFF_FACTOR), 2.0f);

    // The world position reaches OpenAL during the cull traversal, so it has to run before
    // AL_POSITION is read.
    cull();
    ALfloat position[3] = {};
    alGetSourcefv(source, AL_POSITION, position);
    EXPECT_EQ(Vector(position[0], position[1], position[2]), Vector(1, 2, 3));

    update();
    EXPECT_TRUE(scene_.removed_.empty());
    // On the paused device the sound can't end by itself. Stopping the source gives the same
    // AL_STOPPED state as reaching the end.
    alSourceStop(source); // it has played to its end
    update();
    EXPECT_TRUE(queuedForRemoval(node.get()));
    EXPECT_TRUE(log_->contains("snd_src_beep.wav has finished playing -> deleting.\n"));
    // Drops the references held by the root and by the removal list. Until both are gone, clearing
    // the local pointer below would not destroy the node.
    scene_.removeQueued();
    EXPECT_EQ(scene_.root_->getNumChildren(), 0u);

    node = nullptr; // the last reference: the source goes back to the pool
    EXPECT_EQ(manager_->acquireAlSoundSource(), source);
}

TEST_F(SoundSourceTest, MoreSoundsThanSources)
{
    std::vector<osg::ref_ptr<SoundSource>> loops;
    // One loop per source empties the pool. They all sit at the listener's place, so distance
    // plays no part in who gets a source.
    for (unsigned i = 0; i < manager_->getNumSources(); ++i)
        loops.push_back(loopAt(Vector(0, 0, 0)));
    ASSERT_TRUE(playing(loops.back().get()));

    // A looping sound waits for a source; a one-shot sound is dropped unplayed.
    osg::ref_ptr<SoundSource> waiting = loopAt(Vector(0, 0, 0));
    osg::ref_ptr<SoundSource> dropped = manager_->playSound("beep.wav", Vector(0, 0, 0), 1.0f);
    EXPECT_EQ(waiting->getAlSource(), 0u);
    EXPECT_EQ(dropped->getAlSource(), 0u);
    update();
    EXPECT_EQ(waiting->getAlSource(), 0u);
    EXPECT_TRUE(waiting->getWantsToPlay());
    EXPECT_TRUE(queuedForRemoval(dropped.get()));
    EXPECT_FALSE(queuedForRemoval(waiting.get()));

    // Remembers the name before it is given up, to prove that the waiting loop gets this very
    // source. The stopped loop was added to the root earlier and is visited first, so a single
    // update is enough for the handover.
    const unsigned freed = loops[3]->getAlSource();
    loops[3]->start(false);
    update();
    EXPECT_EQ(loops[3]->getAlSource(), 0u);
    EXPECT_EQ(waiting->getAlSource(), freed);
    EXPECT_TRUE(playing(waiting.get()));
}

TEST_F(SoundSourceTest, OneShotsBeyondTheCullDistance)
{
    // Started out of range: never plays, removed at the next update.
    osg::ref_ptr<SoundSource> far = manager_->playSound("beep.wav", Vector(150, 0, 0), 1.0f);
    // The range check happens within playSound(), before any update: 150 is beyond the cull
    // distance of 100.
    EXPECT_EQ(far->getAlSource(), 0u);
    EXPECT_TRUE(log_->contains("not starting snd_src_beep.wav because it is culled.\n"));

    // Exactly at the cull distance it is still heard.
    osg::ref_ptr<SoundSource> edge = manager_->playSound("beep.wav", Vector(0, 100, 0), 1.0f);
    EXPECT_TRUE(playing(edge.get()));

    update();
    EXPECT_TRUE(queuedForRemoval(far.get()));
    EXPECT_FALSE(queuedForRemoval(edge.get()));
    // The sound that never started is removed with the same message as one that has played to its
    // end.
    EXPECT_TRUE(log_->contains("snd_src_beep.wav has finished playing -> deleting.\n"));

    // Playing, then left behind by the listener.
    moveListenerTo(Vector(0, -200, 0));
    // The listener at y = -200 is 300 away from the sound at y = 100, so this update culls it
    // although it is still playing.
    update();
    EXPECT_TRUE(queuedForRemoval(edge.get()));
    EXPECT_TRUE(log_->contains("Suiciding snd_src_beep.wav because it's culled and non-looping\n"));
}

TEST_F(SoundSourceTest, LoopBeyondTheCullDistanceWaitsAndRestartsFromItsBeginning)
{
    osg::ref_ptr<SoundSource> loop = loopAt(Vector(150, 0, 0));
    update();
    EXPECT_EQ(loop->getAlSource(), 0u);
    EXPECT_FALSE(queuedForRemoval(loop.get()));

    // From x = 100 the loop at x = 150 is 50 away and in range; from x = -100 it is 250 away and
    // culled.
    moveListenerTo(Vector(100, 0, 0));
    update();
    ASSERT_TRUE(playing(loop.get()));
    alSourcei(loop->getAlSource(), AL_SAMPLE_OFFSET, 400); // half way through

    moveListenerTo(Vector(-100, 0, 0));
    update();
    EXPECT_EQ(loop->getAlSource(), 0u);
    EXPECT_TRUE(loop->getWantsToPlay());
    EXPECT_TRUE(log_->contains("Stopping snd_src_hum.wav because it's culled\n"));

    moveListenerTo(Vector(100, 0, 0));
    update();
    ASSERT_TRUE(playing(loop.get()));
    // The offset of 400 was lost with the released source, so the loop begins again at frame 0.
    EXPECT_EQ(sourceInt(loop->getAlSource(), AL_SAMPLE_OFFSET), 0);
}

TEST_F(SoundSourceTest, RelativeSoundIsNeverCulled)
{
    osg::ref_ptr<SoundSource> loop = loopAt(Vector(500, 0, 0));
    EXPECT_EQ(loop->getAlSource(), 0u);
    // A relative position is measured from the listener, so the cull distance no longer applies.
    // The waiting loop gets its source within this call, without an update.
    loop->setRelative(true);
    ASSERT_TRUE(playing(loop.get()));
    EXPECT_EQ(sourceInt(loop->getAlSource(), AL_SOURCE_RELATIVE), AL_TRUE);
    update();
    EXPECT_TRUE(playing(loop.get()));
}

TEST_F(SoundSourceTest, DisablingSoundSilencesEverythingAndEnablingResumesLoops)
{
    osg::ref_ptr<SoundSource> a = loopAt(Vector(0, 0, 0));
    osg::ref_ptr<SoundSource> b = loopAt(Vector(1, 0, 0));
    // Never started, so enabling sound again must not make it play.
    osg::ref_ptr<SoundSource> idle = loopAt(Vector(2, 0, 0), false);
    Console::instance().executeCommand("toggleSoundEnabled");
    update();
    EXPECT_EQ(a->getAlSource(), 0u);
    EXPECT_EQ(b->getAlSource(), 0u);
    Console::instance().executeCommand("toggleSoundEnabled");
    update();
    EXPECT_TRUE(playing(a.get()));
    EXPECT_TRUE(playing(b.get()));
    EXPECT_EQ(idle->getAlSource(), 0u);
}

TEST_F(SoundSourceTest, SettingsSurviveEveryAcquireAndReleaseOfASource)
{
    // Out of range and not started, the node has no source while the settings are made. They must
    // be kept in the node and applied when it acquires one.
    osg::ref_ptr<SoundSource> loop = loopAt(Vector(150, 0, 0), false);
    loop->setGain(0.5f);
    loop->setPitch(1.5f);
    loop->setReferenceDistance(7.0f);
    loop->setRolloffFactor(0.25f);
    loop->start(true);

    // The second round shows that resetting the released source did not overwrite the values
    // stored in the node.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        moveListenerTo(Vector(100, 0, 0));
        update();
        // Kept in a local because the node reports 0 after the release, while the pooled source is
        // still to be inspected.
        const unsigned source = loop->getAlSource();
        ASSERT_NE(source, 0u);
        EXPECT_FLOAT_EQ(sourceFloat(source, AL_GAIN), 0.5f);
        EXPECT_FLOAT_EQ(sourceFloat(source, AL_PITCH), 1.5f);
        EXPECT_FLOAT_EQ(sourceFloat(source, AL_REFERENCE_DISTANCE), 7.0f);
        EXPECT_FLOAT_EQ(sourceFloat(source, AL_ROLLOFF_FACTOR), 0.25f);
        EXPECT_EQ(sourceInt(source, AL_LOOPING), AL_TRUE);

        moveListenerTo(Vector(-100, 0, 0));
        update();
        ASSERT_EQ(loop->getAlSource(), 0u);
        // Back in the pool with OpenAL's neutral values.
        EXPECT_FLOAT_EQ(sourceFloat(source, AL_GAIN), 1.0f);
        EXPECT_FLOAT_EQ(sourceFloat(source, AL_PITCH), 1.0f);
        EXPECT_FLOAT_EQ(sourceFloat(source, AL_REFERENCE_DISTANCE), 3.5f);
        EXPECT_FLOAT_EQ(sourceFloat(source, AL_ROLLOFF_FACTOR), 1.0f);
        EXPECT_EQ(sourceInt(source, AL_LOOPING), AL_FALSE);
        EXPECT_EQ(sourceInt(source, AL_BUFFER), 0);
        // Either AL_INITIAL or AL_STOPPED will do; a pooled source just must not be playing.
        EXPECT_NE(sourceInt(source, AL_SOURCE_STATE), AL_PLAYING);
    }
}

TEST_F(SoundSourceTest, SourceFollowsItsParentAndTheBodysVelocity)
{
    osg::ref_ptr<osg::MatrixTransform> tank = new osg::MatrixTransform(osg::Matrixd::translate(5, 0, 0));
    scene_.root_->addChild(tank.get());
    osg::ref_ptr<SoundSource> engine = manager_->attachLoopingSound("hum.wav", tank.get());
    engine->setPosition(Vector(1, 2, 3));
    ASSERT_TRUE(playing(engine.get()));
    EXPECT_TRUE(engine->getLooping());

    cull();
    ALfloat position[3] = {};
    alGetSourcefv(engine->getAlSource(), AL_POSITION, position);
    // The parent's translation (5, 0, 0) plus the local position (1, 2, 3) gives (6, 2, 3).
    EXPECT_EQ(Vector(position[0], position[1], position[2]), Vector(6, 2, 3));

    update(new UpdateVisitorUserData(Vector(7, 8, 9)));
    ALfloat velocity[3] = {};
    alGetSourcefv(engine->getAlSource(), AL_VELOCITY, velocity);
    EXPECT_EQ(Vector(velocity[0], velocity[1], velocity[2]), Vector(7, 8, 9));
    // Without user data the velocity goes back to zero instead of keeping the last value.
    update();
    alGetSourcefv(engine->getAlSource(), AL_VELOCITY, velocity);
    EXPECT_EQ(Vector(velocity[0], velocity[1], velocity[2]), Vector(0, 0, 0));

    // Removing the parent removes the sound with it.
    const unsigned source = engine->getAlSource();
    // The root holds the tank and the tank holds the sound, so the node is destroyed only once the
    // root and both local pointers have let go.
    scene_.root_->removeChild(tank.get());
    tank = nullptr;
    engine = nullptr;
    EXPECT_EQ(manager_->acquireAlSoundSource(), source);
}

TEST_F(SoundSourceTest, ACopyHoldsNoSourceAndStaysWhenFinished)
{
    osg::ref_ptr<SoundSource> loop = loopAt(Vector(0, 0, 0));
    loop->setGain(0.3f);
    osg::ref_ptr<SoundSource> copy = static_cast<SoundSource*>(loop->clone(osg::CopyOp::SHALLOW_COPY));
    EXPECT_EQ(copy->getAlSource(), 0u);
    EXPECT_FALSE(copy->getWantsToPlay());
    EXPECT_FALSE(copy->getDeleteWhenFinished());
    EXPECT_EQ(copy->getAlBuffer(), loop->getAlBuffer());
    // A shallow OSG copy would normally share the callback object; the copy must have its own.
    EXPECT_NE(copy->getUpdateCallback(), loop->getUpdateCallback());
    EXPECT_TRUE(copy->isSameKindAs(loop.get()));
    EXPECT_STREQ(copy->className(), "SoundSource");

    // A non-looping copy that finished forgets its wish instead of leaving.
    copy->setLooping(false);
    scene_.root_->addChild(copy.get());
    update();
    EXPECT_FALSE(queuedForRemoval(copy.get()));
    copy->start(true);
    ASSERT_TRUE(playing(copy.get()));
    EXPECT_FLOAT_EQ(sourceFloat(copy->getAlSource(), AL_GAIN), 0.3f);
    alSourceStop(copy->getAlSource());
    update();
    EXPECT_FALSE(queuedForRemoval(copy.get()));
    // With the wish cleared, a finished sound is not mistaken for one still waiting for a source.
    EXPECT_FALSE(copy->getWantsToPlay());
}

TEST_F(SoundSourceTest, AnUnloadableBufferFailsTheNodesCreation)
{
    EXPECT_EQ(thrownMessage([&] { manager_->playSound("none.wav", Vector(0, 0, 0), 1.0f); }),
              "Error loading sound file data/sounds/none.wav\n");
    // Loading fails before the node is attached, so the exception leaves no half-made child in the
    // scene.
    EXPECT_EQ(scene_.root_->getNumChildren(), 0u);
}
} // namespace
