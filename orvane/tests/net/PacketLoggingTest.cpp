/*
 * Feeds hand-made packets to printUnhandledPacket and compares the text it writes. A helper builds
 * each packet with a fixed sender and captures the log and standard output separately, since some
 * kinds of packet are reported on one and some on the other. The tests cover one packet of each
 * listed kind and an id that has no line of its own.
 */
#include "network/PacketLogging.h"

#include "Log.h"
#include "udpeer/Packet.h"
#include "udpeer/Peer.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

namespace
{

// Text written through s_log and text written straight to std::cout, kept apart so that a test can
// tell which way a line went.
struct Captured
{
    std::string log;
    std::string out;
};

Captured logPacket(std::vector<std::uint8_t> bytes)
{
    // Not started, so it has no connections; hence the "Connections: 0" in the expected lines.
    udpeer::Peer peer;
    udpeer::Packet packet(static_cast<std::uint32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), packet.data);
    // The address is held lowest byte first: C0, A8, 01, 04 read as 192, 168, 1, 4.
    packet.systemAddress = udpeer::SystemAddress(0x0401A8C0, 3000); // 192.168.1.4
    std::ostringstream log;
    std::ostringstream out;
    s_log.setStandardOutput(log);
    std::streambuf* old = std::cout.rdbuf(out.rdbuf());
    network::printUnhandledPacket(packet, peer);
    // Both redirections must be undone before the local buffers are destroyed, or later output
    // would go to dead streams.
    std::cout.rdbuf(old);
    s_log.setStandardOutput(std::cout);
    return {log.str(), out.str()};
}

} // namespace

TEST(PacketLoggingTest, OneLinePerKindOfPacket)
{
    struct Case
    {
        std::vector<std::uint8_t> bytes;
        std::string line;
        bool toStandardOutput;
    };
    // In the version records the last byte is padded to two digits, so 1 and 5 print as 1.05. The
    // timestamp packet is named after its leading 25, not after the 111 that follows the time.
    const Case cases[] = {
        {{16}, "ID_ALREADY_CONNECTED from 192.168.1.4:3000\n", true},
        {{17}, "ID_NEW_INCOMING_CONNECTION from 192.168.1.4:3000. Connections: 0\n", false},
        {{19}, "ID_DISCONNECTION_NOTIFICATION from 192.168.1.4:3000. Connections: 0\n", false},
        {{20}, "ID_CONNECTION_LOST from 192.168.1.4:3000. Connections: 0\n", false},
        {{24}, "ID_MODIFIED_PACKET from 192.168.1.4:3000\n", false},
        {{25, 0, 0, 0, 0, 111}, "ID_TIMESTAMP from 192.168.1.4:3000\n", false},
        {{26}, "ID_PONG from 192.168.1.4:3000\n", false},
        {{27}, "ID_ADVERTISE_SYSTEM from 192.168.1.4:3000\n", false},
        {{31}, "ID_DOWNLOAD_PROGRESS from 192.168.1.4:3000\n", true},
        {{108, 'k', 1, 5}, "Version mismatch from 192.168.1.4:3000: k1.05\n", false},
        {{109, 'R', 1, 0}, "Type mismatch from 192.168.1.4:3000: R1.00\n", false},
        {{110, 'K', 2, 0}, "192.168.1.4:3000 has version K2.00\n", false},
        // A record cut short is said so, not read past the packet.
        {{110, 'K'}, "192.168.1.4:3000 has version (no valid version info)\n", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        const Captured got = logPacket(c.bytes);
        if (c.toStandardOutput)
            EXPECT_EQ(got.out, c.line);
        else
        {
            // Only the end of the log is compared, because the logger may put text in front of the
            // message. The size check comes first since the unsigned subtraction below would wrap
            // around on a shorter log.
            ASSERT_GE(got.log.size(), c.line.size());
            EXPECT_EQ(got.log.substr(got.log.size() - c.line.size()), c.line);
        }
    }
}

TEST(PacketLoggingTest, UnexpectedIdIsFollowedByTheIdPlan)
{
    const Captured got = logPacket({128, 1, 2});
    // The two bytes after the id do not appear in the output; the list names the boundaries of the
    // id ranges, so a reader can place 128 beyond 111.
    const std::string expected = "Ignoring packet with unexpected id 128 from 192.168.1.4:3000\n"
                                 "ID_CONNECTION_REQUEST_ACCEPTED: 14\n"
                                 "ID_DOWNLOAD_PROGRESS: 31\n"
                                 "ID_USER_PACKET_ENUM: 90\n"
                                 "MPI_LAST: 98\n"
                                 "RPI_LAST: 106\n"
                                 "FIRST_USER_PACKET_ID: 111\n";
    ASSERT_GE(got.log.size(), expected.size());
    EXPECT_EQ(got.log.substr(got.log.size() - expected.size()), expected);
}
