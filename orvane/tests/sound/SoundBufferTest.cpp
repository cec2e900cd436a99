/*
 * Loads small generated sound files through the sound manager and compares what the buffer object
 * reports with what OpenAL holds under its number. Names ending in "ogg" are decoded by the
 * buffer's own code, while other names go through ALUT, and the two ways differ in what the
 * getters report and in how a missing file is treated. Further tests cover failed loads, which
 * must leave neither a cache entry nor a pending OpenAL error, as well as deletion and running
 * without a device.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <AL/al.h>
#include <gtest/gtest.h>

#include "SoundTestSupport.h"
#include "ThrownMessage.h"
#include "sound/SoundBuffer.h"

using namespace sound_test;

namespace
{
class SoundBufferTest : public SoundFixture
{};

// Frames are counted per channel, so the expected size in bytes is frames times channels times 2
// for 16-bit samples.
struct DecodedCase
{
    const char* file;
    int channels;
    int rate;
    int frames;
    int format;
};

// For stereo.ogg that makes 5000 * 2 * 2 = 20000 bytes, checked both in the object and in OpenAL,
// so a decode that stopped early would show in both.
TEST_F(SoundBufferTest, OggFilesDecodeWholeIntoSixteenBitBuffers)
{
    const DecodedCase cases[] = {
        {"mono.ogg", 1, 22050, 3000, AL_FORMAT_MONO16},
        {"stereo.ogg", 2, 44100, 5000, AL_FORMAT_STEREO16},
        // No dot needed: the last three letters decide.
        {"stereo_ogg", 2, 8000, 700, AL_FORMAT_STEREO16},
    };
    for (const DecodedCase& c : cases)
    {
        SCOPED_TRACE(c.file);
        writeOgg(std::string("data/sounds/") + c.file, c.channels, c.rate, c.frames);
        const SoundBuffer* buffer = manager_->getBuffer(c.file, false);
        ASSERT_NE(buffer->getBuffer(), 0u);
        EXPECT_EQ(buffer->getFormat(), c.format);
        EXPECT_EQ(buffer->getSize(), c.frames * c.channels * 2);
        EXPECT_EQ(buffer->getFrequency(), c.rate);
        EXPECT_EQ(buffer->getBits(), 16);
        EXPECT_EQ(bufferInt(buffer->getBuffer(), AL_SIZE), c.frames * c.channels * 2);
        EXPECT_EQ(bufferInt(buffer->getBuffer(), AL_CHANNELS), c.channels);
        EXPECT_EQ(bufferInt(buffer->getBuffer(), AL_FREQUENCY), c.rate);
        EXPECT_TRUE(
            log_->contains(std::string("Created sound buffer for ogg: data/sounds/") + c.file + ".\n"));
    }
}

// ALUT hands back only a finished buffer, so the object keeps 0 as its format and -1 as its size.
// The real size, 1234 * 4 = 4936 bytes, has to be asked from OpenAL.
TEST_F(SoundBufferTest, OtherFilesLoadThroughAlut)
{
    writeWav("data/sounds/tone.wav", 2, 11025, 1234);
    const SoundBuffer* buffer = manager_->getBuffer("tone.wav", false);
    ASSERT_NE(buffer->getBuffer(), 0u);
    EXPECT_EQ(bufferInt(buffer->getBuffer(), AL_SIZE), 1234 * 4);
    EXPECT_EQ(bufferInt(buffer->getBuffer(), AL_FREQUENCY), 11025);
    EXPECT_EQ(buffer->getFormat(), 0);
    EXPECT_EQ(buffer->getSize(), -1);
    EXPECT_TRUE(log_->contains("Created sound buffer data/sounds/tone.wav.\n"));
    EXPECT_FALSE(manager_->checkAlError("after loading"));
}

// The comparison of the last three letters respects case. The content is a good Ogg file, so the
// failure is due to the name alone.
TEST_F(SoundBufferTest, UpperCaseOggGoesToAlutWhichCannotReadIt)
{
    writeOgg("data/sounds/loud.OGG", 1, 8000, 500);
    EXPECT_EQ(thrownMessage([&] { manager_->getBuffer("loud.OGG", false); }),
              "Error loading sound file data/sounds/loud.OGG\n");
}

// Unlike a missing .wav, which throws, a missing Ogg file leaves a real OpenAL buffer with no
// samples, and the caller gets a usable pointer.
TEST_F(SoundBufferTest, MissingOggGivesAWarningAndAnEmptyBuffer)
{
    const SoundBuffer* buffer = manager_->getBuffer("gone.ogg", false);
    EXPECT_TRUE(log_->contains("\tWarning :  SoundBuffer: file not found: data/sounds/gone.ogg\n"));
    ASSERT_NE(buffer->getBuffer(), 0u);
    EXPECT_EQ(bufferInt(buffer->getBuffer(), AL_SIZE), 0);
}

TEST_F(SoundBufferTest, UnloadableFilesThrowAndAreNotCached)
{
    writeOgg("data/sounds/six.ogg", 6, 8000, 500);
    writeFile("data/sounds/junk.ogg", std::string(300, 'x'));
    writeFile("data/sounds/junk.wav", "RIFF0000WAVEnonsense");
    struct Case
    {
        const char* name;
        std::string message;
    };
    // The rows cover missing and unreadable files for both loaders, then names with a folder part
    // and the empty name, which are refused as names.
    const Case cases[] = {
        {"gone.wav", "Error loading sound file data/sounds/gone.wav\n"},
        {"junk.wav", "Error loading sound file data/sounds/junk.wav\n"},
        {"six.ogg", "Could not load OGG file data/sounds/six.ogg \n"},
        {"junk.ogg", "Input data/sounds/junk.ogg does not appear to be an Ogg bitstream."},
        {"../gone.wav", "Invalid sound name \"../gone.wav\": a sound name must be one plain path component."},
        {"sub/x.wav", "Invalid sound name \"sub/x.wav\": a sound name must be one plain path component."},
        {"", "Invalid sound name \"\": a sound name must be one plain path component."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrownMessage([&] { manager_->getBuffer(c.name, false); }), c.message);
        // A failed load must not stay in the cache, or later requests would be given a buffer that
        // holds nothing.
        EXPECT_EQ(manager_->findResource(c.name), nullptr);
        // The failure's error states were cleared with it.
        EXPECT_FALSE(manager_->checkAlError("after a failed load"));
    }
    EXPECT_TRUE(log_->contains("OpenAL supports following sound file MimeTypes: "));
}

// The first request fails because the file does not exist yet. It is written in between, so the
// second succeeds only if the failure was not remembered.
TEST_F(SoundBufferTest, AFailedLoadIsTriedAgainOnTheNextRequest)
{
    EXPECT_NE(thrownMessage([&] { manager_->getBuffer("late.wav", false); }), "(nothing thrown)");
    writeWav("data/sounds/late.wav", 1, 8000, 100);
    EXPECT_NE(manager_->getBuffer("late.wav", false)->getBuffer(), 0u);
}

// Half of a file may cut a packet or page at a point that depends on the encoder, so two outcomes
// are accepted: a buffer of at most 80000 bytes whose size agrees with OpenAL, or an exception
// that names the file.
TEST_F(SoundBufferTest, TruncatedOggLoadsWhatItHoldsOrFailsCleanly)
{
    writeOgg("whole.ogg", 2, 44100, 20000);
    std::ifstream in("whole.ogg", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    writeFile("data/sounds/cut.ogg", bytes.substr(0, bytes.size() / 2));
    try
    {
        const SoundBuffer* buffer = manager_->getBuffer("cut.ogg", false);
        EXPECT_LE(buffer->getSize(), 20000 * 4);
        EXPECT_EQ(bufferInt(buffer->getBuffer(), AL_SIZE), buffer->getSize());
    }
    catch (const Exception& e)
    {
        EXPECT_NE(e.getMessage().find("data/sounds/cut.ogg"), std::string::npos) << e.getMessage();
    }
}

TEST_F(SoundBufferTest, DeletionReportsPendingErrorsBeforeAndAfter)
{
    writeWav("data/sounds/tone.wav", 1, 8000, 100);
    // Made directly and not through the manager's cache, so that the test alone decides when it is
    // deleted.
    auto buffer = std::make_unique<SoundBuffer>("tone.wav", *manager_);
    const unsigned source = manager_->acquireAlSoundSource();
    // A buffer still attached to a source cannot be deleted.
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer->getBuffer()));
    alSourcef(0xdead, AL_GAIN, 1.0f); // leaves an error pending
    log_->clear();
    // The destructor first reports the pending Invalid Name, which also clears it. Otherwise that
    // older error would hide the Invalid Operation caused by deleting an attached buffer, since
    // OpenAL keeps the first error until it is read.
    buffer.reset();
    EXPECT_TRUE(log_->contains("Sound OpenAL: Invalid Name\n\tcontext: before SoundBuffer::~SoundBuffer\n"));
    EXPECT_TRUE(
        log_->contains("Sound OpenAL: Invalid Operation\n\tcontext: after SoundBuffer::~SoundBuffer\n"));
    alSourcei(source, AL_BUFFER, 0);
    log_->clear();
}

TEST_F(SoundBufferTest, WithoutADeviceABufferStaysEmpty)
{
    manager_.reset();
    GlobalParameters::instance().set<unsigned>("client.sound.device_index", 9);
    manager_ = std::make_unique<SoundManager>();
    // The file is there and readable, so the empty buffer can only come from the absent device.
    writeWav("data/sounds/tone.wav", 1, 8000, 100);
    const SoundBuffer buffer("tone.wav", *manager_);
    EXPECT_EQ(buffer.getBuffer(), 0u);
}
} // namespace
