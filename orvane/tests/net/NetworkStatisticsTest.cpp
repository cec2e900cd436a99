/*
 * Checks the send and receive rates that NetworkStatistics derives from a peer's traffic counters,
 * first on an idle peer and then on a loopback connection carrying a known load. The length of a
 * period is handed to update() as an argument, so no test has to wait for real time to pass.
 */
#include "network/NetworkStatistics.h"

#include "Console.h"
#include "Log.h"
#include "Scheduler.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"
#include "udpeer/Statistics.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <vector>

TEST(NetworkStatisticsTest, IdlePeriodReadsZeroAndIsShownOnTheConsole)
{
    udpeer::Peer peer;
    peer.startup(2, 0);
    network::NetworkStatistics stats(&peer);
    stats.update(0.8f);
    EXPECT_EQ(stats.getKbPerSecSent(), 0.0f);
    EXPECT_EQ(stats.getKbPerSecReceived(), 0.0f);
    std::ostringstream log;
    // Keeps log output of the command off the terminal; the stream is put back before the local
    // buffer goes out of scope.
    s_log.setStandardOutput(log);
    const std::string shown = Console::instance().executeCommand("show kb_per_sec_sent");
    s_log.setStandardOutput(std::cout);
    EXPECT_NE(shown.find('0'), std::string::npos) << shown;
    // The periodic task is registered under its name.
    EXPECT_NE(Scheduler::instance().listTasks({}).find("NetworkStatistics::update"), std::string::npos);
}

TEST(NetworkStatisticsTest, TrafficIsKilobytesOfAThousandBytesPerSecond)
{
    udpeer::Peer server;
    server.setMaximumIncomingConnections(1);
    ASSERT_TRUE(server.startup(2, 0));
    udpeer::Peer client;
    ASSERT_TRUE(client.startup(1, 0));
    ASSERT_TRUE(client.connect("127.0.0.1", server.getInternalAddress().port));
    bool connected = false;
    // Neither peer has a thread driving it here, so both must be received from in turn for the
    // connection to come about.
    for (int i = 0; i < 3000 && !connected; ++i)
    {
        while (udpeer::Packet* p = client.receive())
        {
            connected = connected || p->data[0] == udpeer::ID_NOTICE_CONNECTION_ACCEPTED;
            client.deallocatePacket(p);
        }
        while (udpeer::Packet* p = server.receive())
            server.deallocatePacket(p);
    }
    ASSERT_TRUE(connected);

    // Created once the connection stands and directly before the first counter reading, so that
    // set-up traffic stays out of both measurements.
    network::NetworkStatistics stats(&client);
    udpeer::Statistics before;
    ASSERT_TRUE(client.getStatistics(udpeer::UNASSIGNED, before));
    const std::vector<std::uint8_t> message(1000, 111);
    for (int i = 0; i < 8; ++i)
        client.send(message.data(), message.size(), udpeer::Priority::HIGH, udpeer::Reliability::RELIABLE, 0,
                    udpeer::UNASSIGNED, true);
    client.receive(); // puts them on the wire
    udpeer::Statistics after;
    ASSERT_TRUE(client.getStatistics(udpeer::UNASSIGNED, after));
    stats.update(2.0f);
    // 8000 bytes and their headers in 2 s: a little over 4 kB/s, in kilobytes
    // of 1000 bytes. A loaded machine may resend some before the unpumped
    // server acknowledges them, so the expectation is taken from the peer's
    // own counter.
    const double bytes = double(after.totalBitsSent - before.totalBitsSent) / 8.0;
    // Without this lower bound, the comparison below would also pass if nothing had been sent and
    // both sides were zero.
    EXPECT_GE(bytes, 8000.0);
    // The tolerance of 0.01 kB/s over 2 s allows a difference of 20 bytes.
    EXPECT_NEAR(stats.getKbPerSecSent(), bytes / 1000.0 / 2.0, 0.01);
    // Nothing new is sent in this period. A rate taken from the running total would still show
    // about 4 kB/s, so the low limit proves that each update counts only what came since the last
    // one.
    stats.update(2.0f);
    EXPECT_LT(stats.getKbPerSecSent(), 0.5f);
}
