// The ENet peers a listening peer holds for connections and refusals: every
// connect of a burst is answered at once, however many arrive in one pump,
// and a connection keeps working whatever slots below it were freed.
#include "LoopbackPeers.h"

#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

#include <gtest/gtest.h>

#include <memory>

using namespace udpeer;
using namespace udpeer::test;

namespace
{

constexpr uint8_t USER_ID = 111;

bool sendUser(Peer& from, const SystemAddress& to, uint8_t value)
{
    const uint8_t m[2] = {USER_ID, value};
    return from.send(m, sizeof m, Priority::HIGH, Reliability::RELIABLE_ORDERED, 0, to, false);
}

bool gotUser(const std::vector<Received>& inbox, uint8_t value)
{
    for (const Received& r : inbox)
        if (r.id() == USER_ID && r.bytes.size() == 2 && r.bytes[1] == value)
            return true;
    return false;
}

} // namespace

// Forty connects reach the server before it pumps once. ENet ignores a
// connect that finds no free peer and the client repeats it only after half
// a second or more, so an answer for each within a few rounds (no sleeping
// in between) shows that none was ignored.
TEST(PeerSlots, EveryConnectOfABurstIsAnsweredWithoutARetry)
{
    Peer server;
    const uint16_t port = startServer(server, 8, 8);
    ASSERT_NE(port, 0);
    Pump pump;
    Clients clients(40, pump);
    ASSERT_TRUE(clients.allStarted());
    std::vector<Received> serverInbox;
    pump.add(server, serverInbox);
    for (auto& c : clients.peers)
        ASSERT_TRUE(c->connect("127.0.0.1", port));
    // Connect, verify, acknowledge with the hello, welcome or refusal: four
    // rounds; a few more for slack, far fewer than a repeat would need.
    int rounds = 0;
    while (rounds < 10 && connectAnswers(clients.inboxes).unanswered > 0)
    {
        pump.once();
        ++rounds;
    }
    const ConnectAnswers answers = connectAnswers(clients.inboxes);
    EXPECT_EQ(answers.accepted, 8u) << "after " << rounds << " rounds";
    EXPECT_EQ(answers.full, 32u) << "after " << rounds << " rounds";
    EXPECT_EQ(countId(serverInbox, ID_NOTICE_NEW_INCOMING_CONNECTION), 8u);
}

// Clients joined one after another hold the server's slots in order; all
// but the last leave. The last one's traffic still flows both ways, and new
// clients (taking the freed slots below it) join and are served beside it.
TEST(PeerSlots, AConnectionAboveFreedSlotsKeepsWorking)
{
    Peer server;
    const uint16_t port = startServer(server, 8, 8);
    ASSERT_NE(port, 0);
    Pump pump;
    std::vector<Received> serverInbox;
    pump.add(server, serverInbox);
    Clients clients(8, pump);
    ASSERT_TRUE(clients.allStarted());
    std::vector<SystemAddress> joined;
    for (size_t i = 0; i < 6; ++i)
    {
        ASSERT_TRUE(clients.peers[i]->connect("127.0.0.1", port));
        ASSERT_TRUE(pump.until([&] { return server.numberOfConnections() == i + 1; }));
        joined.push_back(server.getConnectionList().back());
    }
    for (size_t i = 0; i < 5; ++i)
        server.closeConnection(joined[i], true);
    ASSERT_TRUE(pump.until([&] {
        for (size_t i = 0; i < 5; ++i)
            if (server.isConnected(joined[i], true, true))
                return false;
        return true;
    }));
    const SystemAddress last = joined[5];
    const SystemAddress serverAddress(0x0100007Fu, port);
    auto& lastInbox = clients.inboxes[5];
    ASSERT_TRUE(sendUser(server, last, 1));
    ASSERT_TRUE(sendUser(*clients.peers[5], serverAddress, 2));
    EXPECT_TRUE(pump.until([&] { return gotUser(lastInbox, 1) && gotUser(serverInbox, 2); }));

    for (size_t i = 6; i < 8; ++i)
        ASSERT_TRUE(clients.peers[i]->connect("127.0.0.1", port));
    ASSERT_TRUE(pump.until([&] { return server.numberOfConnections() == 3; }));
    const uint8_t toAll[2] = {USER_ID, 3};
    ASSERT_TRUE(
        server.send(toAll, sizeof toAll, Priority::HIGH, Reliability::RELIABLE_ORDERED, 0, UNASSIGNED, true));
    EXPECT_TRUE(pump.until([&] {
        return gotUser(lastInbox, 3) && gotUser(clients.inboxes[6], 3) && gotUser(clients.inboxes[7], 3);
    }));
}

// A peer that accepts connections and also connects out, to several
// systems in one frame: each connect finds a free slot.
TEST(PeerSlots, SeveralConnectsInOneFrameEachFindASlot)
{
    Pump pump;
    std::vector<std::unique_ptr<Peer>> servers;
    std::vector<std::vector<Received>> serverInboxes(3);
    for (auto& in : serverInboxes)
    {
        servers.push_back(std::make_unique<Peer>());
        ASSERT_NE(startServer(*servers.back(), 2), 0);
        pump.add(*servers.back(), in);
    }
    Peer hub;
    std::vector<Received> hubInbox;
    ASSERT_NE(startServer(hub, 2, 6), 0);
    pump.add(hub, hubInbox);
    for (auto& s : servers)
        ASSERT_TRUE(hub.connect("127.0.0.1", s->getInternalAddress().port));
    EXPECT_TRUE(pump.until([&] { return countId(hubInbox, ID_NOTICE_CONNECTION_ACCEPTED) == 3; }));
}
