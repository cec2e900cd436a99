/*
 * Sends commands between real peers on the loopback interface and checks what arrives and what it
 * does there. The fixture connects two clients to one server, and pumping moves each peer's game
 * packets into an inbox of its own. The tests send commands, pump until the expected number of
 * messages is in, rebuild each one from its raw bytes with a factory and execute it on a recording
 * manager, whose call list is compared with text. The inboxes are emptied after connecting, so the
 * counts in a test start at zero.
 */
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ReplicationTestSupport.h"
#include "objects/RigidBody.h"
#include "network/ClientToServerCommands.h"
#include "network/CommandFactory.h"
#include "network/GamePacketIds.h"
#include "network/ServerToClientCommands.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

using namespace network;
using namespace replication_test;

namespace
{

// One game message as a peer received it. The bytes are a copy, because drain() gives the packet
// back to the peer straight after storing them.
struct Received
{
    udpeer::SystemAddress from;
    Bytes bytes;
};

// A server and two clients on 127.0.0.1, pumped by hand. ENet itself runs on
// real time, so waiting means pumping until the expected packets are in or a
// generous limit passed.
class LoopbackCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // One frozen network clock for every peer and the commands, so that
        // the library's translation of timestamps between clocks is exact.
        const udpeer::Clock frozen = [] { return 5000u; };
        RigidBody::setNetworkClock(frozen);
        for (udpeer::Peer* peer : {&server_, &client_a_, &client_b_})
            peer->setClock(frozen);
        // Port 0 leaves the choice of a free port to the system, so the real number is read back
        // below before the clients connect to it.
        ASSERT_TRUE(server_.startup(4, 0, "127.0.0.1"));
        server_.setMaximumIncomingConnections(4);
        const std::uint16_t port = server_.getInternalAddress().port;
        for (udpeer::Peer* client : {&client_a_, &client_b_})
        {
            ASSERT_TRUE(client->startup(1, 0, "127.0.0.1"));
            ASSERT_TRUE(client->connect("127.0.0.1", port));
        }
        // A true result from connect() is not yet a connection. Both ends must count it: two on
        // the server and one on each client.
        ASSERT_TRUE(pumpUntil([&] {
            return server_.numberOfConnections() == 2 && client_a_.numberOfConnections() == 1 &&
                   client_b_.numberOfConnections() == 1;
        }));
        clear();
    }
    // The clock is set on the class, not on an object, so it would carry over into later tests if
    // it were not reset.
    void TearDown() override { RigidBody::setNetworkClock(nullptr); }

    void pumpOnce()
    {
        drain(server_, at_server_);
        drain(client_a_, at_a_);
        drain(client_b_, at_b_);
    }
    // Checks the condition before the deadline, so a success on the last pump still counts.
    // Conditions that compare a size with == also fail, after five seconds, if one pump brings in
    // more than expected.
    bool pumpUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            pumpOnce();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return true;
    }
    static void drain(udpeer::Peer& peer, std::vector<Received>& inbox)
    {
        while (udpeer::Packet* p = peer.receive())
        {
            // Connection notices are the library's; only game messages count here.
            if (!p->local)
                inbox.push_back({p->systemAddress, Bytes(p->data, p->data + p->length)});
            peer.deallocatePacket(p);
        }
    }
    void clear()
    {
        at_server_.clear();
        at_a_.clear();
        at_b_.clear();
    }

    udpeer::Peer server_;
    udpeer::Peer client_a_;
    udpeer::Peer client_b_;
    std::vector<Received> at_server_, at_a_, at_b_;
};

} // namespace

TEST_F(LoopbackCommandTest, ClientCommandsReachTheServerAsTheirSender)
{
    PlayerInput input;
    input.decelerate_ = true;
    PlayerInputCmd(input, 42).send(&client_a_);
    ChatCmd("hi").send(&client_b_);
    ASSERT_TRUE(pumpUntil([&] { return at_server_.size() == 2; }));
    // The messages come from different clients and may arrive in either order, so the loop below
    // tells them apart by their content and not by their index.
    EXPECT_NE(at_server_[0].from, at_server_[1].from);

    for (const Received& r : at_server_)
    {
        RecordingServerManager manager;
        auto packet = makePacket(r.bytes, r.from);
        auto command = createClientCommand(packetId(r.bytes), *packet, server_);
        ASSERT_NE(command, nullptr);
        command->execute(&manager);
        ASSERT_EQ(manager.calls.size(), 1u);
        // Input is sent with a timestamp in front, chat starts with its own id. The expected 42 is
        // the sequence number given above and 5000 is the frozen clock.
        const bool is_input = r.bytes[0] == udpeer::ID_TIMESTAMP;
        const std::string expected = is_input ? "handleInput " + r.from.toString() + " 42 5000"
                                              : "handleChat " + r.from.toString() + " hi";
        EXPECT_EQ(manager.calls[0], expected);
        // Each came from the client that sent it.
        const udpeer::Peer& origin = is_input ? client_a_ : client_b_;
        // Both clients share the loopback address, so only the port shows which of them sent the
        // message.
        EXPECT_EQ(r.from.port, origin.getInternalAddress().port);
    }
}

TEST_F(LoopbackCommandTest, ServerSendReachesOneOrAllButOne)
{
    udpeer::SystemAddress to_a = udpeer::UNASSIGNED;
    udpeer::SystemAddress to_b = udpeer::UNASSIGNED;
    // The order of the connection list is not relied on: each entry is matched by port, and the
    // conditional picks the variable to assign.
    for (const udpeer::SystemAddress& c : server_.getConnectionList())
        (c.port == client_a_.getInternalAddress().port ? to_a : to_b) = c;
    ASSERT_NE(to_a, udpeer::UNASSIGNED);
    ASSERT_NE(to_b, udpeer::UNASSIGNED);

    // To everybody, to everybody but A, to A alone: reliable ordered on one
    // channel, so each client sees its share in send order.
    LoadLevelCmd("arena", "Deathmatch").send(&server_, udpeer::UNASSIGNED, true);
    // With true the address is the one left out, with false it is the only receiver. UNASSIGNED
    // above leaves nobody out.
    CreatePlayerCmd(to_a).send(&server_, to_a, true);
    DeletePlayerCmd(to_b).send(&server_, to_a, false);
    // Two copies of the level message, one message for B and one for A make four.
    ASSERT_TRUE(pumpUntil([&] { return at_a_.size() + at_b_.size() == 4; }));

    auto ids = [](const std::vector<Received>& inbox) {
        std::vector<int> out;
        for (const Received& r : inbox)
            out.push_back(r.bytes[0]);
        return out;
    };
    EXPECT_EQ(ids(at_a_), (std::vector<int>{TPI_LOAD_LEVEL, TPI_DELETE_PLAYER}));
    EXPECT_EQ(ids(at_b_), (std::vector<int>{TPI_LOAD_LEVEL, TPI_CREATE_PLAYER}));

    // One manager takes both of B's messages, so its list also proves the order in which they were
    // executed.
    RecordingClientManager manager;
    for (const Received& r : at_b_)
    {
        auto packet = makePacket(r.bytes, r.from);
        auto command = createServerCommand(packetId(r.bytes), *packet, client_b_);
        ASSERT_NE(command, nullptr);
        command->execute(&manager);
    }
    EXPECT_EQ(manager.calls,
              (std::vector<std::string>{"loadLevel arena Deathmatch", "addPlayer " + to_a.toString()}));
}
