/*
 * Checks how the master server's address is built from the settings, that config_common.xml yields
 * a usable one, and where the reader of length-prefixed strings draws its limit. The first two
 * tests go through the settings that resolveMasterServer() reads; the last one fills a bit stream
 * by hand and watches the read offset as well as the text.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "GlobalParameters.h"
#include "LobbyTestSupport.h"
#include "lobby/MasterServerProtocol.h"
#include "ThrownMessage.h"
#include "udpeer/BitStream.h"

using namespace lobby_test;

TEST(MasterServerProtocolTest, MasterAddressComesFromTheSettings)
{
    struct Case
    {
        std::string host;
        unsigned port;
        std::string address; // empty: unknown host
    };
    // In the third case the port is 67541, and 67541 - 65536 leaves 2005.
    const Case cases[] = {
        {"127.0.0.1", 2005, "127.0.0.1:2005"},
        {"localhost", 2005, "127.0.0.1:2005"},
        {"10.1.2.3", 65536 + 2005, "10.1.2.3:2005"}, // low 16 bits
        {"", 2005, ""},
    };
    for (const Case& c : cases)
    {
        setMasterServer(c.host, c.port);
        if (c.address.empty())
        {
            EXPECT_EQ(thrownMessage([] { network::master::resolveMasterServer(); }),
                      "Unknown host for master server: " + c.host);
        }
        else
        {
            EXPECT_EQ(network::master::resolveMasterServer().toString(), c.address) << c.host;
        }
    }
}

TEST(MasterServerProtocolTest, CommonConfigurationHoldsTheMasterSettings)
{
    const char* root = std::getenv("OMBREL_SOURCE_DIR");
    GlobalParameters& p = GlobalParameters::instance();
    // Without OMBREL_SOURCE_DIR the file is looked for in the working directory. A failed load
    // must stop the test, because the lines below dereference the settings.
    ASSERT_TRUE(p.loadParameters(std::string(root ? root : ".") + "/config_common.xml"));
    EXPECT_FALSE(p.get<std::string>("master_server.host")->empty());
    EXPECT_NE(*p.get<unsigned>("master_server.port"), 0u);
    EXPECT_LT(*p.get<unsigned>("master_server.port"), 65536u);
    EXPECT_GE(*p.get<unsigned>("master_server.heartbeat_interval"), 1u);
    EXPECT_NO_THROW(network::master::resolveMasterServer());
}

// The writer stops at 254 bytes; a reader that took 255 would accept what no
// writer makes and what is cut when passed on.
TEST(MasterServerProtocolTest, PlainStringReaderTakesWhatTheWriterCanMake)
{
    for (const std::size_t length : {std::size_t(254), std::size_t(255)})
    {
        const std::string text(length, 'k');
        udpeer::BitStream s;
        s.write(std::uint8_t(length));
        s.writeAlignedBytes(text.data(), length);
        std::string out = "unchanged";
        const bool accepted = length <= network::master::MAX_PLAIN_STRING_LENGTH;
        EXPECT_EQ(network::master::readPlainString(s, out), accepted) << length;
        EXPECT_EQ(out, accepted ? text : "unchanged") << length;
        // A refused string must leave the stream untouched, its length byte included, so the
        // offset stays 0. With 254 characters it ends at 8 + 254 * 8 = 2040 bits.
        EXPECT_EQ(s.getReadOffset(), accepted ? s.getNumberOfBitsUsed() : 0u) << length;
    }
}
