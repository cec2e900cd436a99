/*
 * Checks the sound manager as a whole: opening the device from the settings, lending OpenAL
 * sources, placing the listener, caching buffers by name, and the lifetime of sound nodes in the
 * scene. The settings are read when a manager is made, so tests that change one build a new
 * manager afterwards. Results are compared with OpenAL's own state and with the captured log. The
 * last two tests let scene nodes outlive first the cache entry and then the manager, which fixes
 * who keeps a buffer or a source alive.
 */
#include <cstdlib>
#include <fstream>
#include <memory>

#include <AL/al.h>
#include <gtest/gtest.h>
#include <osg/Group>
#include <osgUtil/UpdateVisitor>

#include "Console.h"
#include "GlobalParameters.h"
#include "Matrix.h"
#include "SoundTestSupport.h"
#include "sound/SoundSource.h"

using namespace sound_test;

namespace
{
class SoundManagerTest : public SoundFixture
{
protected:
    // Replaces the fixture's manager by one made with the settings as they are now.
    void remakeManager()
    {
        // The old manager must be gone before the new one is built; assigning straight away would
        // have both alive at once. Clearing the log in between leaves only the new manager's
        // messages for the checks.
        manager_.reset();
        log_->clear();
        manager_ = std::make_unique<SoundManager>();
        manager_->setScene(&scene_);
        pauseCurrentDevice();
    }
};

// The null output is the sole device, so index 0 is the one valid choice. The later tests with a
// higher index rely on that.
TEST_F(SoundManagerTest, OpensTheNullDeviceWithAFullPool)
{
    ASSERT_TRUE(manager_->hasDevice());
    ASSERT_EQ(manager_->getDevices().size(), 1u);
    EXPECT_EQ(manager_->getDevices().at(0), "No Output");
    EXPECT_TRUE(log_->contains("OpenAL device available: No Output with device index: 0\n"));
    EXPECT_TRUE(log_->contains("Available Sound Sources: 64\n"));
    EXPECT_EQ(manager_->getNumSources(), SoundManager::MAX_SOURCES);
    EXPECT_TRUE(manager_->isSoundEnabled());
    EXPECT_FLOAT_EQ(alGetFloat(AL_DOPPLER_FACTOR), 0.02f);
    EXPECT_FLOAT_EQ(alGetFloat(AL_SPEED_OF_SOUND), 1.0f);
    EXPECT_FALSE(manager_->checkAlError("after set-up"));
}

// One setting is switched on and the other off, so the test sees that the info appears and that
// the device list, logged in the default set-up, is now absent.
TEST_F(SoundManagerTest, DeviceInfoAndListingFollowTheirSettings)
{
    GlobalParameters::instance().set<bool>("client.sound.show_device_info", true);
    GlobalParameters::instance().set<bool>("client.sound.list_available_devices", false);
    remakeManager();
    EXPECT_TRUE(log_->contains(" Sound device used: No Output, Version: "));
    EXPECT_TRUE(log_->contains(" Sound device vendor: "));
    EXPECT_TRUE(log_->contains(" Sound device available extensions: "));
    EXPECT_FALSE(log_->contains("OpenAL device available: "));
}

TEST_F(SoundManagerTest, ShippedClientSettingsGiveSound)
{
    // The variable has to name the source tree, because the test reads the client settings from
    // there and not from the temporary folder.
    const char* source = std::getenv("OMBREL_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "OMBREL_SOURCE_DIR is not set";
    // Loaded over the fixture's settings, so the new manager runs with the volume, cull distance
    // and enabled flag that the client is started with.
    ASSERT_TRUE(GlobalParameters::instance().loadParameters(std::string(source) + "/config_client.xml"));
    remakeManager();
    EXPECT_TRUE(manager_->hasDevice());
    EXPECT_TRUE(manager_->isSoundEnabled());
    EXPECT_GT(manager_->getCullDistance(), 0.0f);
    EXPECT_GT(*GlobalParameters::instance().get<float>("client.sound.volume"), 0.0f);
}

// With one device present, index 3 is out of range. The manager must still be constructed, with an
// empty pool and sound disabled, instead of throwing.
TEST_F(SoundManagerTest, DeviceIndexBeyondTheDevicesLeavesTheGameSilentButRunning)
{
    GlobalParameters::instance().set<unsigned>("client.sound.device_index", 3);
    writeWav("data/sounds/beep.wav", 1, 8000, 800);
    remakeManager();

    EXPECT_FALSE(manager_->hasDevice());
    EXPECT_FALSE(manager_->isSoundEnabled());
    EXPECT_EQ(manager_->getNumSources(), 0u);
    EXPECT_TRUE(log_->contains(
        "\t\tERROR : Error initializing sound device, check for OpenAL error or invalid device index!\n"));
    EXPECT_TRUE(
        log_->contains("SoundManager::SoundManager ->\n\t\t\tUnable to create any OpenAL Sound Source!!\n"));

    // Every sound call is a harmless no-op.
    EXPECT_EQ(manager_->acquireAlSoundSource(), 0u);
    manager_->setListenerGain(0.5f);
    // The gain set just before is not kept: without a device the getter answers 0, not 0.5.
    EXPECT_FLOAT_EQ(manager_->getListenerGain(), 0.0f);
    osg::ref_ptr<SoundSource> node = manager_->playSound("beep.wav", Vector(0, 0, 0), 1.0f);
    EXPECT_EQ(node->getAlBuffer(), 0u);
    EXPECT_EQ(node->getAlSource(), 0u);
    // The sound still gets its cache entry, but the entry holds buffer 0, so a non-null resource
    // does not by itself mean that there is something to play.
    ASSERT_NE(manager_->findResource("beep.wav"), nullptr);
    EXPECT_EQ(manager_->findResource("beep.wav")->getBuffer(), 0u);
}

TEST_F(SoundManagerTest, PoolLendsSourcesInAscendingOrderUntilNoneIsFree)
{
    std::vector<unsigned> lent;
    // The count includes lent sources and does not fall during the loop, so the loop borrows the
    // whole pool. A 0 among the results would mean that it ran out early.
    for (unsigned i = 0; i < manager_->getNumSources(); ++i)
        lent.push_back(manager_->acquireAlSoundSource());
    EXPECT_TRUE(std::is_sorted(lent.begin(), lent.end()));
    EXPECT_EQ(std::count(lent.begin(), lent.end(), 0u), 0);

    EXPECT_EQ(manager_->acquireAlSoundSource(), 0u);
    EXPECT_TRUE(log_->contains("Tried to create Sound Source, but no free Sources were available!!\n"));

    manager_->releaseAlSoundSource(lent[5]);
    // Just one source is free at this point, so the pool has to hand out the very one that was
    // returned.
    EXPECT_EQ(manager_->acquireAlSoundSource(), lent[5]);

    // A number that the pool does not know is reported and otherwise ignored; it must not become a
    // source that can be lent.
    manager_->releaseAlSoundSource(123456u);
    EXPECT_TRUE(log_->contains("\tWarning : SoundManager::releaseAlSoundSource: unknown source 123456\n"));
}

TEST_F(SoundManagerTest, ListenerFollowsTheCameraMatrix)
{
    // Camera turned a quarter about y (looking along -x) at (1, 2, 3).
    const float entries[16] = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 2, 3, 1};
    // Taken four at a time, the entries form rows. The last row holds the position 1, 2, 3; the
    // third, -1, 0, 0, is negated to give the "at" vector 1, 0, 0; the second, 0, 1, 0, is "up".
    manager_->setListenerMatrix(Matrix(entries));

    ALfloat position[3] = {};
    alGetListenerfv(AL_POSITION, position);
    EXPECT_EQ(Vector(position[0], position[1], position[2]), Vector(1, 2, 3));
    EXPECT_EQ(manager_->getListenerPosition(), Vector(1, 2, 3));
    ALfloat orientation[6] = {};
    alGetListenerfv(AL_ORIENTATION, orientation);
    EXPECT_EQ(Vector(orientation[0], orientation[1], orientation[2]), Vector(1, 0, 0)); // at = -z row
    EXPECT_EQ(Vector(orientation[3], orientation[4], orientation[5]), Vector(0, 1, 0)); // up = y row

    // The velocity is set by a call of its own, separate from the matrix.
    manager_->setListenerVelocity(Vector(4, 5, 6));
    ALfloat velocity[3] = {};
    alGetListenerfv(AL_VELOCITY, velocity);
    EXPECT_EQ(Vector(velocity[0], velocity[1], velocity[2]), Vector(4, 5, 6));
}

TEST_F(SoundManagerTest, VolumeSetsTheListenerGain)
{
    manager_->setListenerGain(0.25f);
    // Starts at a value that no gain can have, so a query that wrote nothing would be noticed.
    ALfloat gain = -1.0f;
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.25f);
    EXPECT_FLOAT_EQ(manager_->getListenerGain(), 0.25f);
}

// Disabling sound by the setting leaves the device open, which is why the console command can
// switch it on later without a new manager.
TEST_F(SoundManagerTest, EnabledSettingAndConsoleToggle)
{
    GlobalParameters::instance().set<bool>("client.sound.enabled", false);
    remakeManager();
    EXPECT_TRUE(manager_->hasDevice());
    EXPECT_FALSE(manager_->isSoundEnabled());
    Console::instance().executeCommand("toggleSoundEnabled");
    EXPECT_TRUE(manager_->isSoundEnabled());
    Console::instance().executeCommand("toggleSoundEnabled");
    EXPECT_FALSE(manager_->isSoundEnabled());
}

TEST_F(SoundManagerTest, BuffersAreCachedByName)
{
    writeWav("data/sounds/a.wav", 1, 8000, 400);
    writeWav("data/sounds/b.wav", 1, 8000, 400);
    SoundBuffer* first = manager_->getBuffer("a.wav", true);
    SoundBuffer* second = manager_->getBuffer("a.wav", true);
    // The same pointer and a single "Creating" line for two requests show that the second was
    // served from the cache.
    EXPECT_EQ(first, second);
    EXPECT_NE(first->getBuffer(), 0u);
    EXPECT_EQ(log_->count("Creating sounds resource a.wav\n"), 1u);

    // Passing false keeps the creation message out of the log, but the buffer is cached under its
    // name all the same.
    manager_->getBuffer("b.wav", false);
    EXPECT_FALSE(log_->contains("Creating sounds resource b.wav"));
    EXPECT_EQ(manager_->getResourceNames(), (std::vector<std::string>{"a.wav", "b.wav"}));
}

// A level change brings the cache to the next level's list while the last
// level's sounds may still be in the scene: a node keeps its buffer playing,
// and the buffer goes from OpenAL with the last node that held it.
TEST_F(SoundManagerTest, ABufferUnloadedFromTheCacheLivesOnInItsNodes)
{
    writeWav("data/sounds/engine.wav", 1, 8000, 4000);
    osg::ref_ptr<osg::Group> tank = new osg::Group;
    // The node is attached to the group as well as held by this pointer, so it has two owners from
    // here on.
    osg::ref_ptr<SoundSource> engine = manager_->attachLoopingSound("engine.wav", tank.get());
    const ALuint buffer = engine->getAlBuffer();
    ASSERT_TRUE(alIsBuffer(buffer));
    ASSERT_TRUE(engine->isPlaying());

    std::ofstream("empty_level.xml") << "<?xml version=\"1.0\" standalone=\"yes\" ?>\n<parameters />\n";
    // The new list names no sounds, so the cache drops its entry for engine.wav. From here the
    // node alone keeps the buffer alive.
    manager_->loadResourceSet("empty_level.xml");
    EXPECT_TRUE(manager_->getResourceNames().empty());
    EXPECT_TRUE(alIsBuffer(buffer));
    EXPECT_TRUE(engine->isPlaying());
    ALint attached = 0;
    alGetSourcei(engine->getAlSource(), AL_BUFFER, &attached);
    EXPECT_EQ(ALuint(attached), buffer);
    // OpenAL refuses to delete a buffer that is attached to a source, and the destructor would log
    // that. The absence of the message shows that no such attempt was made.
    EXPECT_FALSE(log_->contains("after SoundBuffer::~SoundBuffer")) << log_->text();

    // Both references have to go before the node is destroyed. It must then detach its source
    // before the buffer is deleted, or the buffer would still exist at the check below.
    engine = nullptr;
    tank = nullptr;
    EXPECT_FALSE(alIsBuffer(buffer));
    EXPECT_EQ(manager_->getNumSources(), SoundManager::MAX_SOURCES);
}

// The scene outlives the sound manager at exit: its sound nodes must then fall
// silent instead of returning sources to a pool that is gone.
TEST_F(SoundManagerTest, NodesOutlivingTheManagerAreHarmless)
{
    writeWav("data/sounds/engine.wav", 1, 8000, 400);
    osg::ref_ptr<osg::Group> tank = new osg::Group;
    osg::ref_ptr<SoundSource> engine = manager_->attachLoopingSound("engine.wav", tank.get());
    ASSERT_NE(engine->getAlSource(), 0u);

    // The node still holds a source number that went with the pool. The calls that follow must
    // notice that the manager is gone and do nothing with that number.
    manager_.reset();
    engine->setGain(0.5f);
    engine->start(true);
    EXPECT_FALSE(engine->isPlaying());
    // The next update finds no manager and lets go of the source, which went
    // with the manager's pool.
    osgUtil::UpdateVisitor update;
    // The visitor reaches the engine through its group, as a frame's update would, and that is
    // when the node sets its source to 0.
    tank->accept(update);
    EXPECT_EQ(engine->getAlSource(), 0u);

    // A manager made afterwards (a restart of the sound) keeps its whole pool
    // when the old node goes.
    remakeManager();
    engine = nullptr;
    tank = nullptr;
    // A node that still returned its old source would hand the new pool a number it never lent.
    // The count must therefore be unchanged.
    EXPECT_EQ(manager_->getNumSources(), SoundManager::MAX_SOURCES);
}
} // namespace
