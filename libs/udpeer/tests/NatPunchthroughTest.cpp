#include "LoopbackPeers.h"
#include "LoopbackSocket.h"

#include "udpeer/NatPunchthrough.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

#include <gtest/gtest.h>

using namespace udpeer;
using namespace udpeer::test;

namespace
{

constexpr uint8_t MARKER_ID = 91;

SystemAddress loopback(const Peer& p)
{
    return SystemAddress(htonl(INADDR_LOOPBACK), p.getInternalAddress().port);
}

// A game server behind a simulated router, its master server (the
// facilitator), a stranger and a client that wants to connect, all on
// loopback. The router lets in only what comes from systems the server has
// sent to: it has talked to the master and to the stranger, never to the
// client.
class NatPunchthroughTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(startServer(server, 4), 0);
        SimulatorSettings router;
        router.dropUnsolicited = true;
        server.applyNetworkSimulator(router);
        for (Peer* p : {&master, &stranger, &client})
            ASSERT_TRUE(p->startup(2, 0));
        server.attachPlugin(&plugin);
        plugin.setFacilitator(loopback(master));
        // A short connect timeout: the attempts that the router swallows end soon.
        client.setTimeouts(700, 2000);
        for (Peer* p : {&master, &stranger})
            ASSERT_TRUE(server.advertiseSystem("127.0.0.1", p->getInternalAddress().port, &MARKER_ID, 1));
        pump.add(server, serverInbox);
        pump.add(client, clientInbox);
        pump.add(master, masterInbox);
        pump.add(stranger, strangerInbox);
        ASSERT_TRUE(pump.until([&] {
            return hasId(masterInbox, ID_NOTICE_ADVERTISE) && hasId(strangerInbox, ID_NOTICE_ADVERTISE);
        }));
    }
    void TearDown() override { server.detachPlugin(&plugin); }

    // Sends the request from `from`, then a marker behind it: the server's
    // one socket takes them in order, so once the marker is in, the request
    // was handled.
    void request(Peer& from, const SystemAddress& who)
    {
        serverInbox.clear();
        ASSERT_TRUE(from.requestPunchthrough(loopback(server), who));
        ASSERT_TRUE(from.advertiseSystem("127.0.0.1", loopback(server).port, &MARKER_ID, 1));
        ASSERT_TRUE(pump.until([&] { return hasId(serverInbox, ID_NOTICE_ADVERTISE); }));
    }
    // True when the client got through, false when its attempt failed.
    bool clientConnects()
    {
        EXPECT_TRUE(client.connect("127.0.0.1", loopback(server).port));
        EXPECT_TRUE(pump.until([&] {
            return hasId(clientInbox, ID_NOTICE_CONNECTION_ACCEPTED) ||
                   hasId(clientInbox, ID_NOTICE_CONNECTION_ATTEMPT_FAILED);
        }));
        return hasId(clientInbox, ID_NOTICE_CONNECTION_ACCEPTED);
    }

    Peer server, master, stranger, client;
    NatPunchthrough plugin;
    Pump pump;
    std::vector<Received> serverInbox, clientInbox, masterInbox, strangerInbox;
};

} // namespace

TEST_F(NatPunchthroughTest, TheRouterStopsAClientNobodyAnnounced)
{
    EXPECT_FALSE(clientConnects());
    EXPECT_EQ(server.numberOfConnections(), 0u);
}

TEST_F(NatPunchthroughTest, TheMastersRequestOpensTheWayForTheClient)
{
    LogCapture logs;
    request(master, loopback(client));
    EXPECT_TRUE(clientConnects());
    ASSERT_TRUE(pump.until([&] { return hasId(serverInbox, ID_NOTICE_NEW_INCOMING_CONNECTION); }));
    // The request itself never reaches the application, and nothing was
    // complained about.
    EXPECT_FALSE(hasId(serverInbox, ID_NOTICE_PUNCHTHROUGH_REQUEST));
    EXPECT_FALSE(logs.contains("ignored"));
}

TEST_F(NatPunchthroughTest, RequestsFromAnyoneButTheMasterAreIgnored)
{
    enum Facilitator
    {
        MASTER,
        MASTER_ON_ANOTHER_PORT,
        NONE
    };
    struct Case
    {
        const char* what;
        bool fromStranger; // else from the master
        Facilitator facilitator;
    };
    const Case cases[] = {
        {"a stranger the server talks to", true, MASTER},
        {"a master on another port than the known one", false, MASTER_ON_ANOTHER_PORT},
        {"no master known", false, NONE},
    };
    LogCapture logs;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        plugin.setFacilitator(c.facilitator == MASTER ? loopback(master)
                              : c.facilitator == NONE ? UNASSIGNED
                                                      : SystemAddress(htonl(INADDR_LOOPBACK), 1));
        clientInbox.clear();
        request(c.fromStranger ? stranger : master, loopback(client));
        EXPECT_FALSE(hasId(serverInbox, ID_NOTICE_PUNCHTHROUGH_REQUEST));
        EXPECT_FALSE(clientConnects());
    }
    // Complaints are bounded per sender IP, and all of these share one.
    EXPECT_TRUE(logs.contains("punch-through request from " + loopback(stranger).toString() + " ignored"));
}

TEST_F(NatPunchthroughTest, WithoutThePluginTheRequestNeverReachesTheApplication)
{
    server.detachPlugin(&plugin);
    request(master, loopback(client));
    ASSERT_EQ(serverInbox.size(), 1u);
    EXPECT_EQ(serverInbox[0].id(), ID_NOTICE_ADVERTISE);
    EXPECT_FALSE(clientConnects());
}

TEST_F(NatPunchthroughTest, ARequestNamingNoSystemIsIgnored)
{
    LogCapture logs;
    for (const SystemAddress& nobody :
         {SystemAddress(0, 5000), UNASSIGNED, SystemAddress(htonl(INADDR_LOOPBACK), 0)})
        request(master, nobody);
    EXPECT_TRUE(logs.contains("names no system")) << (logs.lines.empty() ? "" : logs.lines[0]);
    EXPECT_FALSE(clientConnects());
}

// A forger of the master's address who names one system over and over (to
// aim the server's datagrams at it) gets it a few punches a second, and
// leaves the rest of the bound to the master's other clients.
TEST_F(NatPunchthroughTest, ASystemNamedOverAndOverIsPunchedAFewTimesASecond)
{
    uint32_t tick = 5000;
    server.setClock([&] { return tick; });
    const LoopbackSocket victim(0x7F000909u);
    const SystemAddress aimedAt(htonl(victim.address()), victim.port());
    for (uint32_t i = 0; i < 2 * NatPunchthrough::PUNCHES_PER_INTERVAL; ++i)
        request(master, aimedAt);
    EXPECT_EQ(victim.drain(), NatPunchthrough::PUNCHES_PER_TARGET);
    request(master, loopback(client));
    EXPECT_TRUE(clientConnects());

    tick += NatPunchthrough::INTERVAL_MS;
    request(master, aimedAt);
    EXPECT_EQ(victim.drain(), 1u) << "a new second punches it again";
}
