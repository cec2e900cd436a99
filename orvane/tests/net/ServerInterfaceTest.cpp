/*
 * Drives the server interface, its console functions, key file loading and the packet holder
 * inside one process. In the connection tests a client peer with a handshake plug-in connects over
 * loopback, and pumpUntil works both ends until the server's record of packets, or its log, shows
 * the awaited step; only then are the lists, answers and log text compared. The fixture captures
 * the global log in a string stream for these checks. Key files and packet return are tested
 * directly on a peer, without a connection.
 */
#include "NetTestHarness.h"

#include "Console.h"
#include "Exception.h"
#include "network/AutoPacket.h"
#include "network/KeyFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>

using namespace nettest;
using Seen = std::vector<std::string>;

namespace
{

network::ServerVersionCallback acceptAll()
{
    // Ignores the client's record, so the verdict is the same for whatever version connects. The
    // reply must be filled in here because it is the record the client's own callback then judges.
    return [](const VersionInfo&, VersionInfo& reply) {
        reply = VERSION_SERVER;
        return network::AVCR_ACCEPT;
    };
}

class ServerInterfaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_log.setStandardOutput(log_);
        // Both ends share this global in one process. The server's side is passed explicitly
        // through the reply in acceptAll, so the global can stand for the client.
        own_version_ = VERSION_CLIENT;
    }
    // Must run before log_ is destroyed with the fixture, or the global log would go on writing to
    // a dead stream.
    void TearDown() override { s_log.setStandardOutput(std::cout); }
    std::ostringstream log_;
};

// A handler that takes nothing, so every packet is logged as unhandled.
class IdleServer : public network::ServerInterface
{
public:
    // Only sets the callback: tests call start themselves and so choose the port, name and key
    // file.
    IdleServer() : ServerInterface(acceptAll()) {}
    bool handlePacket(udpeer::Packet*) override { return false; }
};

class ThrowingServer : public RecordingServer
{
public:
    ThrowingServer() : RecordingServer(acceptAll()) {}
    bool handlePacket(udpeer::Packet* packet) override
    {
        // Records before throwing, so seen still grows and a test can wait on it although no call
        // returns normally.
        RecordingServer::handlePacket(packet);
        throw Exception("handler failed");
    }
};

} // namespace

TEST_F(ServerInterfaceTest, ConsoleFunctionsAnswerAsDocumented)
{
    RecordingServer server(acceptAll());
    struct Case
    {
        std::vector<std::string> args;
        std::string answer;
    };
    // Fewer than two arguments give the usage text. Ports outside 0 to 65535 must be echoed as
    // typed: 99999 cut to 16 bits would read 34463, and -1 would read 65535.
    const Case closeCases[] = {
        {{"10.0.0.1"}, "Usage: closeConnection IP port (use printConnections)"},
        {{}, "Usage: closeConnection IP port (use printConnections)"},
        {{"10.0.0.1", "4000"}, "10.0.0.1:4000 is not connected.\n"},
        {{"not-an-ip", "4000"}, "not-an-ip:4000 is not connected.\n"},
        {{"10.0.0.1", "99999"}, "10.0.0.1:99999 is not connected.\n"},
        {{"10.0.0.1", "-1"}, "10.0.0.1:-1 is not connected.\n"},
    };
    for (const Case& c : closeCases)
        EXPECT_EQ(server.closeConnection(c.args), c.answer);
    EXPECT_EQ(server.printConnections({}), "Number of connections: 0\n");
    EXPECT_EQ(Console::instance().executeCommand("printConnections"), "Number of connections: 0\n");
}

TEST_F(ServerInterfaceTest, ConnectionsAreListedAndClosed)
{
    RecordingServer server(acceptAll());
    RecordingPeer client;
    client.peer.attachPlugin(
        new network::VersionHandshakePlugin([](const VersionInfo&) { return network::AVCR_ACCEPT; }));
    ASSERT_TRUE(client.peer.connect("127.0.0.1", server.port()));
    // The second entry is the version record. Waiting for it, not just for the connection notice,
    // means the listing below has a version to print.
    ASSERT_TRUE(pumpUntil([&] { return server.seen.size() >= 2; }, [&] { client.pump(); }));

    const udpeer::SystemAddress address = server.getConnections().begin()->first;
    const std::string listing = server.printConnections({});
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The seconds vary from run to run and are left out.
    EXPECT_EQ(listing.rfind(
                  "Number of connections: 1\n" + address.toString() + " : version k2.00, connected for ", 0),
              0u)
        << listing;
    EXPECT_NE(listing.find(" seconds.\n"), std::string::npos);

    EXPECT_EQ(server.closeConnection({"127.0.0.1", std::to_string(address.port)}), "Disconnected.\n");
    EXPECT_EQ(server.getInterface()->numberOfConnections(), 0u);
    // The closing side hears no notice, so the next receive forgets the entry.
    server.handleNetwork(0.0f);
    EXPECT_TRUE(server.getConnections().empty());
    // Closed without a notice: the client only finds out by losing it.
    EXPECT_EQ(server.describeConnection(udpeer::SystemAddress(0x0100007F, 1)), "127.0.0.1:1");
    // Port 1 has no entry, so describeConnection fell back to the bare address and logged this
    // line.
    EXPECT_NE(log_.str().find("missing connection info for 127.0.0.1:1"), std::string::npos);
}

TEST_F(ServerInterfaceTest, DisconnectsForgetTheVersion)
{
    RecordingServer server(acceptAll());
    RecordingPeer client;
    client.peer.attachPlugin(
        new network::VersionHandshakePlugin([](const VersionInfo&) { return network::AVCR_ACCEPT; }));
    ASSERT_TRUE(client.peer.connect("127.0.0.1", server.port()));
    ASSERT_TRUE(pumpUntil([&] { return server.seen.size() >= 2; }, [&] { client.pump(); }));
    ASSERT_EQ(server.getConnections().size(), 1u);
    // Passing true sends the notice, which reaches the server as the third entry, "19".
    client.peer.closeConnection(client.from, true);
    ASSERT_TRUE(pumpUntil([&] { return server.seen.size() >= 3; }, [&] { client.pump(); }));
    EXPECT_EQ(server.seen, (Seen{"17", "110 k2.00", "19"}));
    EXPECT_TRUE(server.getConnections().empty());
    // This line would appear if the entry were dropped before the disconnect had been described.
    EXPECT_EQ(log_.str().find("No connection info for "), std::string::npos);
}

TEST_F(ServerInterfaceTest, UnhandledPacketsAreLoggedAndAThrowingHandlerReturnsItsPacket)
{
    {
        IdleServer server;
        // Port 0 lets the system pick a free port, which is read back below for the client to
        // connect to.
        server.start("Idle", 0, 4, 0, 1400);
        RecordingPeer client;
        client.peer.attachPlugin(
            new network::VersionHandshakePlugin([](const VersionInfo&) { return network::AVCR_ACCEPT; }));
        ASSERT_TRUE(client.peer.connect("127.0.0.1", server.getInterface()->getInternalAddress().port));
        // IdleServer keeps no list of packets, so the log is the only sign of progress. The
        // version comes after the connection notice, so the notice can be checked without another
        // wait.
        ASSERT_TRUE(pumpUntil([&] { return log_.str().find(" has version k2.00") != std::string::npos; },
                              [&] { client.pump(); }));
        EXPECT_NE(log_.str().find("ID_NEW_INCOMING_CONNECTION from 127.0.0.1:"), std::string::npos);
    }
    {
        ThrowingServer server;
        RecordingPeer client;
        client.peer.attachPlugin(
            new network::VersionHandshakePlugin([](const VersionInfo&) { return network::AVCR_ACCEPT; }));
        ASSERT_TRUE(client.peer.connect("127.0.0.1", server.port()));
        // Each packet throws; the exception leaves the loop (the scheduler reports it); the
        // packet in hand goes back to the peer, as the leak checker sees.
        ASSERT_TRUE(pumpUntil([&] { return server.seen.size() >= 2; }, [&] { client.pump(); }));
        EXPECT_NE(log_.str().find("handler failed"), std::string::npos);
    }
}

TEST_F(ServerInterfaceTest, StartFailuresThrowBeforeListening)
{
    RecordingServer first(acceptAll());
    IdleServer second;
    try
    {
        // first lives until the end of the test and keeps its port taken. The name passed here is
        // the one the message must carry.
        second.start("Game Server", first.port(), 4, 0, 1400);
        ADD_FAILURE() << "started on a taken port";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.getMessage(),
                  "Failed to start Game Server on port " + std::to_string(first.port()) + ".");
    }
    IdleServer third;
    // Port 0 rules out a port clash, which leaves the missing key file as the cause of the throw.
    EXPECT_THROW(third.start("Game Server", 0, 4, 0, 1400, "/nonexistent/server.key"), Exception);
    EXPECT_FALSE(third.getInterface()->isActive());
}

TEST_F(ServerInterfaceTest, KeyFilesAreReadOrRefusedByName)
{
    std::uint8_t publicFile[udpeer::KEY_TAG_BYTES + udpeer::PUBLIC_KEY_BYTES];
    std::uint8_t privateFile[2 * udpeer::SECRET_HALF_BYTES];
    udpeer::Peer::generateKeyPair(publicFile, privateFile);
    // Names of this process alone: other test programs run this test at once.
    const std::string dir = ::testing::TempDir() + std::to_string(getpid()) + "_";
    auto writeFile = [&](const std::string& name, const std::uint8_t* data, std::size_t size) {
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the path is returned.
        std::ofstream(dir + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(data), std::streamsize(size));
        return dir + name;
    };
    const std::string pub = writeFile("d2_ranking.pub", publicFile, sizeof publicFile);
    const std::string priv = writeFile("d2_server.key", privateFile, sizeof privateFile);
    // A file cut to 20 bytes opens but runs short, which must be reported differently from a
    // missing one.
    const std::string shortPub = writeFile("d2_short.pub", publicFile, 20);
    const std::string shortPriv = writeFile("d2_short.key", privateFile, 20);
    std::uint8_t badTag[sizeof publicFile];
    std::memcpy(badTag, publicFile, sizeof publicFile);
    // Flipping all bits changes the byte whatever its value was. The length stays right, so only
    // the check of the tag can refuse this file.
    badTag[0] ^= 0xFF;
    const std::string wrongTag = writeFile("d2_tag.pub", badTag, sizeof badTag);

    struct Case
    {
        std::string path;
        bool isPublic;
        std::string error; // empty: accepted
    };
    const Case cases[] = {
        {pub, true, ""},
        {priv, false, ""},
        {dir + "d2_missing.pub", true, "Could not read key file " + dir + "d2_missing.pub"},
        {shortPub, true, "Failed to read public key " + shortPub},
        {shortPriv, false, "Failed to read private key " + shortPriv},
        {wrongTag, true, "Invalid public key in " + wrongTag},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        udpeer::Peer peer;
        try
        {
            // Both outcomes are checked: a bad file that is accepted fails on the next line, and a
            // good file that throws has its message compared with an empty string.
            network::readKeyFile(peer, c.path, c.isPublic);
            EXPECT_EQ(c.error, "");
        }
        catch (const Exception& e)
        {
            EXPECT_EQ(e.getMessage(), c.error);
        }
    }
    for (const std::string& f : {pub, priv, shortPub, shortPriv, wrongTag})
        std::remove(f.c_str());
}

TEST(AutoPacketTest, GivesTheHeldPacketBack)
{
    udpeer::Peer peer;
    // The holder is declared after the peer and so destroyed first, while the peer can still take
    // the packet back.
    network::AutoPacket holder(&peer, peer.allocatePacket(4));
    holder.reset(peer.allocatePacket(8));
    EXPECT_EQ(holder->length, 8u);
    // Both packets are returned; the leak checker fails the test otherwise.
}
