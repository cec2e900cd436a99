/*
 * Pins down how a server description travels as bytes: the exact layout, the cut of long texts,
 * the refusal of incomplete input and the printed line. Most tests start from one sample server,
 * change a field or two, write it to a bit stream and compare the bytes or what is read back. The
 * layout test compares with bytes built by hand, because a round trip alone would still pass if
 * writer and reader changed in the same way.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "LobbyTestSupport.h"
#include "lobby/MasterServerProtocol.h"
#include "lobby/ServerInfo.h"

using namespace lobby_test;
using network::master::ServerInfo;

namespace
{

// The three texts differ, as do the two player counts, so fields written or read in swapped order
// show up in the comparisons.
ServerInfo arenaServer()
{
    ServerInfo info;
    info.name_ = "Ombrel";
    info.level_ = "arena";
    info.type_ = "Deathmatch";
    info.max_players_ = 16;
    info.current_players_ = 3;
    info.version_ = VersionInfo('K', 2, 0);
    udpeer::SystemAddress address;
    address.setBinaryAddress("192.168.1.20");
    info.address_ = udpeer::SystemAddress(address.binaryAddress, 2006);
    return info;
}

Bytes written(const ServerInfo& info)
{
    udpeer::BitStream stream;
    info.writeToBitstream(stream);
    return bytesOf(stream);
}

} // namespace

TEST(ServerInfoTest, WireFormIsExactlyTheseBytes)
{
    // An empty text still takes its length byte, so against the full sample only the 5 and 10
    // letters of level and type disappear.
    ServerInfo no_texts = arenaServer();
    no_texts.level_.clear();
    no_texts.type_.clear();
    struct Case
    {
        const char* what;
        ServerInfo info;
        Bytes bytes;
    };
    const Case cases[] = {
        {"initial values", ServerInfo(),
         Wire()
             .plain("??")
             .plain("??")
             .plain("")
             .u8(255)
             .u8(255)
             .u8(0)
             .u8(0)
             .u8(0)
             .u32(0xFFFFFFFF)
             .u16(0xFFFF)
             .u16(0)
             .bytes()},
        {"a running server", arenaServer(),
         Wire()
             .plain("Ombrel")
             .plain("arena")
             .plain("Deathmatch")
             .u8(16)
             .u8(3)
             .text("K")
             .u8(2)
             .u8(0)
             .raw({192, 168, 1, 20}) // dotted-quad order
             .u16(2006)
             .u16(0)
             .bytes()},
        {"empty level and type", no_texts,
         Wire()
             .plain("Ombrel")
             .u8(0)
             .u8(0)
             .u8(16)
             .u8(3)
             .text("K")
             .u8(2)
             .u8(0)
             .raw({192, 168, 1, 20})
             .u16(2006)
             .u16(0)
             .bytes()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(written(c.info), c.bytes) << c.what;
    // With level and type empty, the name's characters are all that comes on top of the fixed
    // part, which therefore includes the three length bytes.
    EXPECT_EQ(written(no_texts).size(), ServerInfo::FIXED_BYTES + no_texts.name_.size());
}

TEST(ServerInfoTest, RecordsSurviveARoundTrip)
{
    ServerInfo longest = arenaServer();
    longest.name_.assign(254, 'n');
    longest.level_.assign(254, 'l');
    longest.type_.assign(254, 't');
    // The explicit length of 4 keeps the zero byte inside the name; without it the string would
    // end after the "a".
    ServerInfo odd_bytes = arenaServer();
    odd_bytes.name_ = std::string("a\0b\xff", 4);
    odd_bytes.address_ = udpeer::SystemAddress(0x01020304, 0);
    const ServerInfo cases[] = {ServerInfo(), arenaServer(), longest, odd_bytes};
    for (const ServerInfo& original : cases)
    {
        udpeer::BitStream stream;
        original.writeToBitstream(stream);
        ServerInfo read;
        // A leftover name shows that reading replaces the old text instead of appending to it.
        read.name_ = "old";
        ASSERT_TRUE(read.readFromBitstream(stream)) << original;
        EXPECT_EQ(read, original);
        EXPECT_EQ(stream.getNumberOfUnreadBits(), 0u);
    }
}

TEST(ServerInfoTest, LongTextIsCutTo254Bytes)
{
    ServerInfo info = arenaServer();
    info.name_.assign(300, 'x');
    // Index 253 holds the last byte that is kept and index 254 the first that is dropped, so a cut
    // off by one changes the final letter.
    info.name_[253] = 'y';
    info.name_[254] = 'z';
    udpeer::BitStream stream;
    info.writeToBitstream(stream);
    EXPECT_EQ(stream.getData()[0], 254);

    ServerInfo read;
    ASSERT_TRUE(read.readFromBitstream(stream));
    EXPECT_EQ(read.name_, info.name_.substr(0, 254));
    EXPECT_EQ(read.name_.back(), 'y');
    // The level comes out right only if the name's length byte matches the bytes really written;
    // 300 bytes behind a length of 254 would make the level start inside the name.
    EXPECT_EQ(read.level_, "arena");
}

TEST(ServerInfoTest, EveryShortRecordFailsAndLeavesTheTargetAlone)
{
    const Bytes full = written(arenaServer());
    for (std::size_t length = 0; length < full.size(); ++length)
    {
        udpeer::BitStream stream(full.data(), length, false);
        ServerInfo target;
        // The name comes first in the record, so a reader that filled the target field by field
        // would overwrite it once 7 bytes are there (length and "Ombrel"), although the rest is
        // missing.
        target.name_ = "kept";
        EXPECT_FALSE(target.readFromBitstream(stream)) << length << " bytes";
        EXPECT_EQ(target.name_, "kept");
        EXPECT_EQ(target, [] {
            ServerInfo kept;
            kept.name_ = "kept";
            return kept;
        }());
    }
}

TEST(ServerInfoTest, PlainStringLongerThanWhatRemainsIsRefused)
{
    struct Case
    {
        Bytes bytes;
        bool ok;
        std::string text;
    };
    const Case cases[] = {
        {{0}, true, ""},
        {{3, 'a', 'b', 'c'}, true, "abc"},
        {{3, 'a', 'b'}, false, "before"},
        {{255}, false, "before"},
        {{}, false, "before"},
    };
    for (const Case& c : cases)
    {
        udpeer::BitStream stream(c.bytes.data(), c.bytes.size(), false);
        std::string text = "before";
        EXPECT_EQ(network::master::readPlainString(stream, text), c.ok) << c.bytes.size();
        EXPECT_EQ(text, c.text);
        if (!c.ok)
        {
            // A refused read also gives back the length byte: for 3, 'a', 'b' the 3 has to be read
            // before the shortage shows, yet the offset is 0 again.
            EXPECT_EQ(stream.getReadOffset(), 0u);
        }
    }
}

TEST(ServerInfoTest, PrintedFormNamesAddressVersionPlayersAndLevel)
{
    std::ostringstream text;
    text << arenaServer();
    // Players print as current/maximum, the reverse of their order in the record, and the game
    // type is left out.
    EXPECT_EQ(text.str(), "192.168.1.20:2006: Ombrel, version K2.00, 3/16 playing arena");
}
