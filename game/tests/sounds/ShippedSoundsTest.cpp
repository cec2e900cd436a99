/*
 * Checks the generated sound files against a fixed table of channels, rates and lengths, and
 * against the game definitions that refer to them. One test gathers the sound names from the
 * definitions and loads each through the buffer cache, another compares the folder's contents with
 * the table and decodes each file directly, and the last streams the menu music named by the
 * client settings. The tests share the fixture's sound manager and log, and their relative paths
 * work only because the fixture has moved the working folder to the source tree.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <AL/al.h>
#include <gtest/gtest.h>

#include "ParameterManager.h"
#include "SoundTestSupport.h"
#include "sound/OggStream.h"
#include "sound/SoundBuffer.h"

namespace
{
// What tools/make_sounds.cpp writes, as a player's sound card gets it: one
// row per file below data/sounds/.
struct GeneratedSound
{
    int channels;
    int rate;
    // Samples per channel, so the decoded size in bytes is frames * channels * 2 for 16-bit sound:
    // engine.ogg has 22050 * 1 * 2 = 44100, music/menu.ogg 1764000 * 2 * 2 = 7056000.
    int frames;
};

// Returns a reference to one map built on the first call, so an iterator from one call may be
// compared with end() from another. A copy returned by value would break that.
const std::map<std::string, GeneratedSound>& generatedSounds()
{
    static const std::map<std::string, GeneratedSound> sounds = {
        {"engine.ogg", {1, 22050, 22050}},
        {"projectile_flight.ogg", {1, 22050, 22050}},
        {"mg_loop.ogg", {1, 22050, 13230}},
        {"flame_loop.ogg", {1, 22050, 33075}},
        {"laser_loop.ogg", {1, 22050, 22050}},
        {"tractor_loop.ogg", {1, 22050, 22050}},
        {"cannon_fire.ogg", {1, 22050, 26460}},
        {"missile_launch.ogg", {1, 22050, 33075}},
        {"explosion.ogg", {1, 22050, 44100}},
        {"projectile_hit_tank.ogg", {1, 22050, 26460}},
        {"projectile_indirect_hit_tank.ogg", {1, 22050, 17640}},
        {"mine_explosion.ogg", {1, 22050, 48510}},
        {"mg_hit_tank1.ogg", {1, 22050, 5513}},
        {"mg_hit_tank2.ogg", {1, 22050, 5513}},
        {"mg_hit_tank3.ogg", {1, 22050, 5513}},
        {"mg_hit_other.ogg", {1, 22050, 6615}},
        {"mg_hit_water.ogg", {1, 22050, 8820}},
        {"flamethrower_hit.ogg", {1, 22050, 17640}},
        {"water_boil.ogg", {1, 22050, 26460}},
        {"collision_tank.ogg", {1, 22050, 13230}},
        {"collision_other.ogg", {1, 22050, 11025}},
        {"shield.ogg", {1, 22050, 26460}},
        {"lay_mine.ogg", {1, 22050, 11025}},
        {"mg_overheating.ogg", {1, 22050, 22050}},
        {"upgrade_available.ogg", {1, 22050, 17199}},
        {"need_assistance.ogg", {1, 22050, 19404}},
        {"acknowledged.ogg", {1, 22050, 8820}},
        {"beacon_pickup.ogg", {1, 22050, 11025}},
        {"beacon_drop.ogg", {1, 22050, 11025}},
        {"defender_loses_base.ogg", {1, 22050, 33075}},
        {"attacker_conquers_base.ogg", {1, 22050, 33075}},
        {"attacker_wins.ogg", {1, 22050, 49833}},
        {"defender_wins.ogg", {1, 22050, 49833}},
        {"music/menu.ogg", {2, 44100, 1764000}},
    };
    return sounds;
}

// Picks keys by the start "sfx." or by one of two endings. "mg.sound_effect" counts through its
// ending, while a bare ".fire_sound" does not, as something must stand before the tail.
bool isSoundKey(const std::string& key)
{
    // The size test comes first because key.size() - tail.size() is unsigned and would wrap around
    // for a key shorter than the tail.
    auto endsWith = [&key](const std::string& tail) {
        return key.size() > tail.size() && key.compare(key.size() - tail.size(), tail.size(), tail) == 0;
    };
    return key.rfind("sfx.", 0) == 0 || endsWith(".fire_sound") || endsWith(".sound_effect");
}

// Every sound file name the client's game definitions give, by the key that
// names it; a list key names each of its entries. Loaded as the main menu
// loads them, so a later file's value replaces an earlier one's.
std::map<std::string, std::string> namedSounds()
{
    ParameterManager p;
    // Only the keys are kept during loading. A key given by both files is held once, and its value
    // is read from the manager after both loads, when the later file has had its say.
    std::set<std::string> keys;
    // EXPECT rather than ASSERT here, since a fatal assertion cannot be used in a function that
    // returns a value.
    for (const char* file : {"data/config/weapon_systems.xml", "data/config/sounds.xml"})
        EXPECT_TRUE(p.loadParameters(file, "", [&keys](const std::string& key, const std::string&) {
            if (isSoundKey(key))
                keys.insert(key);
        })) << file;
    std::map<std::string, std::string> names;
    for (const std::string& key : keys)
    {
        // The name of the cache that holds the key tells its type, which decides the type to ask
        // get for.
        if (p.findCacheOfKey(key)->first == "vector<string>")
        {
            const std::vector<std::string>& list = *p.get<std::vector<std::string>>(key);
            // An empty list would add no names, and the tests could then pass over the key
            // unnoticed.
            EXPECT_FALSE(list.empty()) << key;
            for (std::size_t i = 0; i < list.size(); ++i)
                names[key + "[" + std::to_string(i) + "]"] = list[i];
        }
        else
            names[key] = *p.get<std::string>(key);
    }
    return names;
}

// The sound fixture on the null device, run in the source tree where the
// generated sounds are.
class ShippedSoundsTest : public sound_test::SoundFixture
{
protected:
    void SetUp() override
    {
        SoundFixture::SetUp();
        const char* source = std::getenv("OMBREL_SOURCE_DIR");
        ASSERT_NE(source, nullptr) << "run through ctest";
        std::filesystem::current_path(source);
        ASSERT_TRUE(std::filesystem::exists("data/sounds/music/menu.ogg"))
            << "build the target generated_data first";
        ASSERT_TRUE(manager_->hasDevice());
    }

    void TearDown() override
    {
        // Leaves the source tree before the base class tears down, in the reverse order of SetUp.
        std::filesystem::current_path(folder_);
        SoundFixture::TearDown();
    }
};

TEST_F(ShippedSoundsTest, EverySoundTheDefinitionsNameLoadsWholeThroughTheBufferCache)
{
    const std::map<std::string, std::string> named = namedSounds();
    // The keys the client's code reads; each must be given.
    for (const char* key : {"sfx.engine",
                            "sfx.projectile",
                            "sfx.shield_effect",
                            "sfx.lay_mine",
                            "sfx.mg_overheating",
                            "sfx.collision_tank",
                            "sfx.collision_non_tank",
                            "sfx.projectile_hit_tank",
                            "sfx.projectile_hit_other",
                            "sfx.projectile_indirect_hit_tank",
                            "sfx.mine_explosion",
                            "sfx.mg_hit_tank[0]",
                            "sfx.mg_hit_other",
                            "sfx.mg_hit_water",
                            "sfx.flamethrower_hit",
                            "sfx.water_boil",
                            "sfx.upgrade_available",
                            "sfx.need_assistance",
                            "sfx.acknowledged",
                            "sfx.beacon_pickup",
                            "sfx.beacon_drop",
                            "sfx.defender_loses_base",
                            "sfx.attacker_conquers_base",
                            "sfx.attacker_wins",
                            "sfx.defender_wins",
                            "splash_cannon.fire_sound",
                            "missile.fire_sound",
                            "mg.sound_effect"})
        EXPECT_TRUE(named.count(key)) << key << " is not given";

    // A failed ASSERT in this loop ends the whole test, so the sounds after it in key order stay
    // unchecked; a failed EXPECT lets the loop go on.
    for (const auto& [key, file] : named)
    {
        SCOPED_TRACE(key + " = " + file);
        const auto generated = generatedSounds().find(file);
        ASSERT_NE(generated, generatedSounds().end()) << "no generator writes this file";
        SoundBuffer* buffer = manager_->getResource(file, false);
        ASSERT_NE(buffer, nullptr);
        ASSERT_NE(buffer->getBuffer(), 0u);
        const GeneratedSound& expected = generated->second;
        EXPECT_EQ(buffer->getFormat(), expected.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16);
        EXPECT_EQ(buffer->getFrequency(), expected.rate);
        EXPECT_EQ(buffer->getSize(), expected.frames * expected.channels * 2);
        // The size OpenAL itself holds must agree too, not just the one the buffer object reports.
        EXPECT_EQ(sound_test::bufferInt(buffer->getBuffer(), AL_SIZE),
                  expected.frames * expected.channels * 2);
    }
    EXPECT_FALSE(log_->contains("file not found")) << log_->text();
}

// The files on disk match the generator's table both ways, and none of them
// is silence: the loudest sample of each reaches at least half of full scale.
TEST_F(ShippedSoundsTest, EveryGeneratedFileDecodesAsMadeAndIsAudible)
{
    std::set<std::string> on_disk;
    // Recursive because the music lies in a subfolder; generic_string gives "music/menu.ogg" with
    // a forward slash, as the table spells it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator("data/sounds"))
        if (entry.is_regular_file())
            on_disk.insert(entry.path().lexically_relative("data/sounds").generic_string());
    std::set<std::string> listed;
    for (const auto& [file, sound] : generatedSounds())
        listed.insert(file);
    EXPECT_EQ(on_disk, listed);

    for (const auto& [file, expected] : generatedSounds())
    {
        SCOPED_TRACE(file);
        std::vector<char> data;
        int format = 0, size = 0, bits = 0, rate = 0;
        ASSERT_TRUE(decodeOggFile("data/sounds/" + file, data, format, size, bits, rate));
        EXPECT_EQ(format, expected.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16);
        EXPECT_EQ(rate, expected.rate);
        EXPECT_EQ(bits, 16);
        // Fatal, so that a wrong length stops the test before the samples are read.
        ASSERT_EQ(size, expected.frames * expected.channels * 2);
        int peak = 0;
        for (int i = 0; i + 1 < size; i += 2)
        {
            // Samples are read low byte first. The low byte must be unsigned and the high byte
            // signed: 0x00, 0xC0 gives -64 * 256 + 0 = -16384, a peak of 16384. Stereo channels
            // are interleaved and share one peak.
            const auto lo = static_cast<unsigned char>(data[static_cast<std::size_t>(i)]);
            const auto hi = static_cast<signed char>(data[static_cast<std::size_t>(i) + 1]);
            peak = std::max(peak, std::abs(hi * 256 + lo));
        }
        // The comparison is strict: 16384 fails and 16385 passes.
        EXPECT_GT(peak, 16384);
    }
}

TEST_F(ShippedSoundsTest, MenuMusicNamedByTheClientSettingsStreamsAndPlays)
{
    ParameterManager p;
    ASSERT_TRUE(p.loadParameters("config_client.xml"));
    const std::string name = *p.get<std::string>("client.music.menu");
    // The setting gives the name without its folder, so "music/" is put in front for the table,
    // while the stream below takes the name as it stands.
    ASSERT_TRUE(generatedSounds().count("music/" + name)) << name;

    OggStream stream(name, 1, *manager_);
    ASSERT_NE(stream.getAlSource(), 0u);
    EXPECT_TRUE(stream.play(false));
    EXPECT_EQ(sound_test::sourceInt(stream.getAlSource(), AL_SOURCE_STATE), AL_PLAYING);
    // Two buffers are waiting on the source right after the start, where a sound played from a
    // single static buffer would show one.
    EXPECT_EQ(sound_test::sourceInt(stream.getAlSource(), AL_BUFFERS_QUEUED), 2);
    stream.pause(false);
}
} // namespace
