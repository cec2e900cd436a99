/*
 * Drives a music stream through playing, refilling, looping, fading and closing by moving its
 * OpenAL source by hand and running the scheduler one period at a time. No test waits for real
 * playback: setting a byte offset or stopping the source stands for elapsed sound, and the next
 * tick lets the stream react. The results are read from the source's queue, state and gain, and
 * from the number of scheduler tasks still registered. The stream is built on the fixture's sound
 * manager and has to be destroyed before it.
 */
#include <memory>

#include <AL/al.h>
#include <gtest/gtest.h>

#include "Scheduler.h"
#include "SoundTestSupport.h"
#include "ThrownMessage.h"
#include "sound/OggStream.h"

using namespace sound_test;

namespace
{
// Stereo 16-bit: one buffer fill holds this many frames.
constexpr int FRAMES_PER_BUFFER = OggStream::BUFFER_SIZE / 4;

class OggStreamTest : public SoundFixture
{
protected:
    // The stream holds on to the manager it was built with, so it must go before the fixture's own
    // tear-down.
    void TearDown() override
    {
        stream_.reset();
        SoundFixture::TearDown();
    }

    // Writes a stereo file of the given length and opens it by its plain name, which the stream
    // looks up in the music folder. The source number is kept apart from the stream, so that a
    // test can still inspect the source after closing the stream.
    void open(const std::string& name, int frames, int loop)
    {
        writeOgg("data/sounds/music/" + name, 2, 44100, frames);
        stream_ = std::make_unique<OggStream>(name, loop, *manager_);
        source_ = stream_->getAlSource();
        ASSERT_NE(source_, 0u);
    }

    // Advances the scheduler by exactly one period, so one tick gives one run of the stream's
    // update and one fade step.
    static void tick() { Scheduler::instance().update(OggStream::TASK_PERIOD); }

    // Moves the play position into the second queued buffer, as playing would.
    void finishFirstBuffer() { alSourcei(source_, AL_BYTE_OFFSET, OggStream::BUFFER_SIZE + 4); }

    ALint queued() const { return sourceInt(source_, AL_BUFFERS_QUEUED); }
    ALint processed() const { return sourceInt(source_, AL_BUFFERS_PROCESSED); }
    ALint state() const { return sourceInt(source_, AL_SOURCE_STATE); }
    float gain() const { return sourceFloat(source_, AL_GAIN); }

    std::unique_ptr<OggStream> stream_;
    unsigned source_ = 0;
};

// The file fills three buffers and 1000 frames of a fourth. Two are queued by play(), so the loop
// below accounts for the third and the short fourth.
TEST_F(OggStreamTest, RefillsEachFinishedBufferAndEndsAfterTheLast)
{
    open("long.ogg", FRAMES_PER_BUFFER * 3 + 1000, 0);
    ASSERT_TRUE(stream_->play(false));
    EXPECT_EQ(state(), AL_PLAYING);
    EXPECT_EQ(queued(), 2);
    EXPECT_EQ(countTasks("OggStream::updateStream"), 1);

    tick(); // nothing finished yet: nothing changes
    EXPECT_EQ(queued(), 2);
    EXPECT_EQ(processed(), 0);

    for (int refill = 0; refill < 2; ++refill)
    {
        SCOPED_TRACE(refill);
        finishFirstBuffer();
        ASSERT_EQ(processed(), 1);
        tick();
        EXPECT_EQ(queued(), 2);
        EXPECT_EQ(processed(), 0);
    }
    // The file's last 1000 frames went into the buffer queued last.
    ALuint last = 0;
    // This finish finds no data left to decode, so the queue shrinks from two to one instead of
    // being refilled.
    finishFirstBuffer();
    tick(); // the end: the finished buffer is dropped, not heard again
    EXPECT_EQ(queued(), 1);
    alSourceStop(source_); // ran dry
    // Stopping a source marks its queued buffers as processed, and only processed buffers can be
    // taken off the queue. At 4 bytes a frame, the last one must hold 4000 bytes.
    alSourceUnqueueBuffers(source_, 1, &last);
    EXPECT_EQ(bufferInt(last, AL_SIZE), 1000 * 4);
    // With the source stopped and its queue empty, the update has to end its own task rather than
    // restart the source.
    tick();
    EXPECT_EQ(state(), AL_STOPPED);
    EXPECT_EQ(countTasks("OggStream::updateStream"), 0);

    // Played again after its end, it starts from the top.
    ASSERT_TRUE(stream_->play(false));
    EXPECT_EQ(state(), AL_PLAYING);
    EXPECT_EQ(queued(), 2);
    EXPECT_EQ(countTasks("OggStream::updateStream"), 1);
}

// A thousand stereo frames are 4000 bytes, less than one buffer. Both buffers must still come out
// full, so a fill has to go back to the start of the file as often as needed.
TEST_F(OggStreamTest, LoopingStreamShorterThanABufferRewindsWithinOneFill)
{
    open("short.ogg", 1000, 1);
    ASSERT_TRUE(stream_->play(false));
    ASSERT_EQ(queued(), 2);
    for (int i = 0; i < 2; ++i)
    {
        ALuint buffer = 0;
        alSourceStop(source_);
        alSourceUnqueueBuffers(source_, 1, &buffer);
        EXPECT_EQ(bufferInt(buffer, AL_SIZE), OggStream::BUFFER_SIZE);
    }
}

// A single short buffer is queued, as there is nothing for a second. Once it has run out, the tick
// must not take the stop for a source that ran dry and restart it.
TEST_F(OggStreamTest, NonLoopingStreamShorterThanABufferPlaysOnce)
{
    open("short.ogg", 1000, 0);
    ASSERT_TRUE(stream_->play(false));
    EXPECT_EQ(queued(), 1);
    alSourceStop(source_);
    tick();
    EXPECT_EQ(state(), AL_STOPPED);
    EXPECT_EQ(countTasks("OggStream::updateStream"), 0);
}

// Rewinding a file without samples yields nothing however often it is done, so the fill must give
// up and play() return false, with no update task left behind.
TEST_F(OggStreamTest, LoopingStreamWithoutSamplesReportsNothingToPlay)
{
    open("empty.ogg", 0, 1);
    EXPECT_FALSE(stream_->play(false));
    EXPECT_EQ(countTasks("OggStream::updateStream"), 0);
}

// A stop with looping data still to come means that the refill was late. The update starts the
// source again and puts the gain back from 0.3 to 1.
TEST_F(OggStreamTest, SourceThatRanDryIsRestartedAtFullGain)
{
    open("loop.ogg", FRAMES_PER_BUFFER * 3, 1);
    ASSERT_TRUE(stream_->play(false));
    alSourcef(source_, AL_GAIN, 0.3f);
    alSourceStop(source_);
    tick();
    EXPECT_EQ(state(), AL_PLAYING);
    EXPECT_FLOAT_EQ(gain(), 1.0f);
}

// Asking for a fade while the stream plays at full gain adds a fade task beside the update task.
// The first step finds nothing to raise and removes the fade task, but not the update.
TEST_F(OggStreamTest, FadeInAtFullGainEndsOnItsFirstStep)
{
    open("loop.ogg", FRAMES_PER_BUFFER * 3, 1);
    ASSERT_TRUE(stream_->play(false));
    ASSERT_TRUE(stream_->play(true));
    EXPECT_EQ(countTasks("OggStream::fadeIn"), 1);
    tick();
    EXPECT_FLOAT_EQ(gain(), 1.0f);
    EXPECT_EQ(countTasks("OggStream::fadeIn"), 0);
    EXPECT_EQ(countTasks("OggStream::updateStream"), 1);
}

// Each step changes the gain by 0.1: three ticks down lead from 1.0 to 0.7, and the first tick
// after turning back gives 0.8. A fade that started afresh from silence would fail here.
TEST_F(OggStreamTest, FadeOutTurnedBackContinuesFromTheCurrentGain)
{
    open("loop.ogg", FRAMES_PER_BUFFER * 3, 1);
    ASSERT_TRUE(stream_->play(false));
    stream_->pause(true);
    tick();
    tick();
    tick();
    EXPECT_NEAR(gain(), 0.7f, 1e-4);
    EXPECT_EQ(countTasks("OggStream::updateStream"), 1);

    ASSERT_TRUE(stream_->play(true));
    // The two fades work on the same gain, so starting one has to remove the other, or they would
    // pull against each other at each tick.
    EXPECT_EQ(countTasks("OggStream::fadeOut"), 0);
    tick();
    EXPECT_NEAR(gain(), 0.8f, 1e-4);
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_FLOAT_EQ(gain(), 1.0f);
    EXPECT_EQ(countTasks("OggStream::fadeIn"), 0);
}

TEST_F(OggStreamTest, CompletedFadeOutPausesWithNoTasksLeft)
{
    open("loop.ogg", FRAMES_PER_BUFFER * 3, 1);
    ASSERT_TRUE(stream_->play(false));
    stream_->pause(true);
    // Twelve ticks are more than the ten steps of 0.1 from full gain down, so the fade has surely
    // ended.
    for (int i = 0; i < 12; ++i)
        tick();
    EXPECT_EQ(state(), AL_PAUSED);
    EXPECT_EQ(countTasks("OggStream::fadeOut"), 0);
    EXPECT_EQ(countTasks("OggStream::updateStream"), 0);
    EXPECT_GT(gain(), 0.0f);

    // Resuming continues with the buffers still queued.
    ASSERT_TRUE(stream_->play(false));
    EXPECT_EQ(state(), AL_PLAYING);
    EXPECT_EQ(queued(), 2);
    EXPECT_FLOAT_EQ(gain(), 1.0f);
}

TEST_F(OggStreamTest, ClosingAPausedStreamReturnsAnEmptySourceToThePool)
{
    open("loop.ogg", FRAMES_PER_BUFFER * 3, 1);
    ASSERT_TRUE(stream_->play(false));
    stream_->pause(false);
    ASSERT_EQ(state(), AL_PAUSED);
    stream_.reset();
    // The stream object is gone, but the source number still names a source in the manager's pool.
    // It has to come back without queued buffers and not paused, or the next borrower would
    // inherit them.
    EXPECT_NE(state(), AL_PAUSED);
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(countTasks("OggStream::updateStream"), 0);
    EXPECT_EQ(manager_->acquireAlSoundSource(), source_);
    EXPECT_FALSE(manager_->checkAlError("after closing"));
}

TEST_F(OggStreamTest, FilesThatCannotBeStreamedThrowWithTheirContext)
{
    writeFile("data/sounds/music/junk.ogg", std::string(500, 'j'));
    writeOgg("data/sounds/music/six.ogg", 6, 8000, 500);
    struct Case
    {
        const char* name;
        std::string message;
    };
    const Case cases[] = {
        {"none.ogg", "Could not open Ogg file:data/sounds/music/none.ogg"},
        {"junk.ogg", "Could not open Ogg stream: " + OggStream::errorText(OV_ENOTVORBIS)},
        {"six.ogg",
         "Could not open Ogg stream: data/sounds/music/six.ogg has 6 channels; only 1 or 2 can be played."},
        {"../menu.ogg", "Invalid music file name \"../menu.ogg\": it must be one plain path component."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // An object whose constructor throws has no destructor run, so the constructor itself must
        // undo what it has already taken.
        EXPECT_EQ(thrownMessage([&] { OggStream stream(c.name, 1, *manager_); }),
                  "OggStream::OggStream" + Exception::separator() + c.message);
    }
    // Nothing of the failed streams stays taken.
    EXPECT_EQ(countTasks("OggStream::updateStream"), 0);
}

// The new manager reads the device index when it is made, and 9 names no device. The file does not
// exist either, so the constructor must stop before trying to open it, or it would throw.
TEST_F(OggStreamTest, WithoutADeviceNothingIsOpenedOrPlayed)
{
    manager_.reset();
    GlobalParameters::instance().set<unsigned>("client.sound.device_index", 9);
    manager_ = std::make_unique<SoundManager>();
    OggStream stream("absent.ogg", 1, *manager_);
    EXPECT_EQ(stream.getAlSource(), 0u);
    EXPECT_FALSE(stream.play(true));
    stream.pause(true);
    EXPECT_EQ(countTasks("OggStream::fadeIn"), 0);
}

// The numbers are Vorbisfile's own result codes, for instance -132 for OV_ENOTVORBIS. The last
// line checks the text given for a code outside the table.
TEST(OggStreamErrorText, NamesEveryVorbisfileResult)
{
    EXPECT_EQ(OggStream::errorText(-132), "Not Vorbis data.");
    EXPECT_EQ(OggStream::errorText(-3), "Vorbisfile encoutered missing or corrupt data in the bitstream.");
    EXPECT_EQ(OggStream::errorText(-1), "Invalid or no OGG data available.");
    EXPECT_EQ(OggStream::errorText(-999), "Unknown Ogg error.");
}
} // namespace
