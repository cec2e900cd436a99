#include <algorithm>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logic/ClientHud.h"
#include "EndToEndTestSupport.h"
#include "Exception.h"
#include "logic/GameLogicClient.h"
#include "players/InputActions.h"
#include "players/LocalPlayer.h"
#include "LogCapture.h"
#include "LogText.h"
#include "Observable.h"
#include "PhysicsTestParameters.h"
#include "WorldTestSupport.h"
#include "objects/GameState.h"
#include "objects/RigidBody.h"
#include "replication/PuppetMasterClient.h"
#include "RegisteredFpGroup.h"
#include "SavedGlobalParameters.h"
#include "replication/ServerConnection.h"
#include "dyn_class_loading/ClassLoader.h"
#include "network/ClientToServerCommands.h"
#include "network/GamePacketIds.h"
#include "network/PacketLogging.h"
#include "network/ServerToClientCommands.h"
#include "network/VersionInfo.h"
#include "udpeer/BitStream.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

namespace
{

class QuietHud : public ClientHud
{
public:
    void addChatLine(const std::string& text, const Color&) override { chat_lines.push_back(text); }
    void addMessage(const std::string& text, const Color&) override { messages.push_back(text); }
    std::vector<std::string> chat_lines;
    std::vector<std::string> messages;
};

// The wire form of a command, as the server's peer hands it to the client's.
std::vector<std::uint8_t> wireOf(network::NetworkCommand& command)
{
    udpeer::BitStream stream;
    command.writeToBitstream(stream);
    return std::vector<std::uint8_t>(stream.getData(), stream.getData() + stream.getNumberOfBytesUsed());
}

// As the program's input handler: no key is bound until the keymap is loaded.
class KeymapActions : public InputActions
{
public:
    void registerAction(const std::string&, KeyCallback, RegisteredFpGroup&) override {}
    void registerAction(const std::string&, MotionCallback, RegisteredFpGroup&) override {}
    std::string getKeyName(const std::string& action) const override
    {
        if (keymap_loaded && action == "Show Help")
            return "F7";
        return InputActions::getKeyName(action);
    }
    bool keymap_loaded = false;
};

const dyn_class_loading::ClassRegistrar<GameLogicClient, end_to_end::ClientLogic>
    registrar("GameLogicClientConnectionTest");

// A crate that counts how often it was built: the work that a creation the
// client refuses must not cost.
class CountedCrate : public RigidBody
{
public:
    CountedCrate() { ++built; }
    std::string getType() const override { return "CountedCrate"; }
    static inline unsigned built = 0;
};
const dyn_class_loading::ClassRegistrar<GameObject, CountedCrate> crate_registrar("CountedCrate");

// A server peer and the client's connection to it on loopback, stepped by
// hand; waits are bounded by a deadline, never a fixed pause.
class ServerConnectionTest : public ::testing::Test
{
protected:
    ServerConnectionTest()
    {
        setPhysicsTestParameters();
        end_to_end::setClientParameters("Tester");

        try
        {
            PuppetMasterClient::Hooks hooks;
            hooks.input_actions = &actions;
            manager = std::make_unique<PuppetMasterClient>(&client, hud, hooks);
        }
        catch (Exception& e)
        {
            ADD_FAILURE() << e.getMessage();
            throw;
        }
        ServerConnection::Reactions reactions;
        reactions.connection_set_up = [this](const udpeer::SystemAddress& server) {
            set_ups.push_back(server);
        };
        reactions.ready_requested = [this] {
            ++ready_requests;
            actions.keymap_loaded = true;
        };
        connection = std::make_unique<ServerConnection>(client, *manager, owner, reactions, 7, 9);
        owner.addObserver(Observable::CallbackUserData([this](Observable*, void* data, std::uint32_t event) {
                              events.push_back(event);
                              event_messages.push_back(static_cast<Exception*>(data)->getMessage());
                          }),
                          0, observers);
    }
    ~ServerConnectionTest() override
    {
        observers.deregisterAll();
        connection.reset();
        manager.reset();
        client.shutdown(0);
        server.shutdown(0);
    }

    void connect()
    {
        server.setMaximumIncomingConnections(4);
        ASSERT_TRUE(server.startup(4, 0, "127.0.0.1"));
        ASSERT_TRUE(client.startup(1, 0));
        ASSERT_TRUE(client.connect("127.0.0.1", server.getInternalAddress().port));
        ASSERT_TRUE(
            pumpUntil([&] { return connection->isConnected() && client_address != udpeer::UNASSIGNED; }));
        ASSERT_TRUE(pumpUntil(
            [&] { return !server_ids.empty() && server_ids.back() == network::TPI_SET_PLAYER_NAME; }));
    }

    // Steps both sides until the condition holds or five seconds passed.
    template<class Condition>
    bool pumpUntil(Condition condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline)
        {
            pumpServer();
            try
            {
                connection->handleNetwork();
            }
            catch (Exception& e)
            {
                ADD_FAILURE() << e.getMessage();
                return false;
            }
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    void pumpServer()
    {
        while (udpeer::Packet* packet = server.receive())
        {
            if (packet->length > 0)
            {
                server_ids.push_back(packet->data[0]);
                if (packet->data[0] == udpeer::ID_NOTICE_NEW_INCOMING_CONNECTION)
                    client_address = packet->systemAddress;
                if (packet->data[0] == network::TPI_SET_PLAYER_NAME)
                {
                    network::SetPlayerDataCmd command(packet->systemAddress);
                    udpeer::BitStream stream(packet->data, packet->length, false);
                    command.readFromBitstream(stream);
                    player_name = command.getName();
                }
            }
            server.deallocatePacket(packet);
        }
    }

    void serverSends(const std::vector<std::uint8_t>& bytes)
    {
        ASSERT_TRUE(server.send(bytes.data(), bytes.size(), udpeer::Priority::HIGH,
                                udpeer::Reliability::RELIABLE_ORDERED, 2, client_address, false));
    }

    // A packet as the client's peer hands it out, from the given sender.
    void push(const std::vector<std::uint8_t>& bytes, const udpeer::SystemAddress& sender)
    {
        udpeer::Packet* packet = client.allocatePacket(bytes.size());
        std::copy(bytes.begin(), bytes.end(), packet->data);
        packet->systemAddress = sender;
        packet->local = true;
        client.pushBackPacket(packet, false);
    }

    // The text the loop throws for the packet, or "" when it throws nothing.
    std::string thrownBy(const std::vector<std::uint8_t>& bytes)
    {
        push(bytes,
             connection->getServerAddress() == udpeer::UNASSIGNED ? OTHER : connection->getServerAddress());
        try
        {
            connection->handleNetwork();
        }
        catch (Exception& e)
        {
            return e.getOriginalMessage();
        }
        return std::string();
    }

    // First, so that it is made before the constructor sets the parameters
    // and puts back those and the ones the tests set after everything else.
    const SavedGlobalParameters saved_parameters;
    const udpeer::SystemAddress OTHER{0x0900000Au, 4000};
    QuietHud hud;
    KeymapActions actions;
    udpeer::Peer server;
    udpeer::Peer client;
    std::unique_ptr<PuppetMasterClient> manager;
    Observable owner;
    RegisteredFpGroup observers;
    std::unique_ptr<ServerConnection> connection;
    std::vector<udpeer::SystemAddress> set_ups;
    unsigned ready_requests = 0;
    std::vector<std::uint32_t> events;
    std::vector<std::string> event_messages;
    std::vector<std::uint8_t> server_ids;
    udpeer::SystemAddress client_address = udpeer::UNASSIGNED;
    std::string player_name;
};

TEST_F(ServerConnectionTest, AcceptedConnectionSendsTheNameAndSetsUpOnce)
{
    LogCapture log;
    connect();
    ASSERT_EQ(set_ups.size(), 1u);
    EXPECT_EQ(set_ups[0], connection->getServerAddress());
    EXPECT_EQ(player_name, "Tester");
    EXPECT_EQ(manager->getLocalPlayer()->getName(), "Tester");
    EXPECT_NE(manager->getLocalPlayer()->getAddress(), udpeer::UNASSIGNED);
    EXPECT_TRUE(log.contains("connection request accepted from " + set_ups[0].toString())) << log.text();
    EXPECT_TRUE(log.contains("We are connected to " + set_ups[0].toString() + " and have IP ")) << log.text();
}

TEST_F(ServerConnectionTest, PacketsFromAnotherSenderAreDroppedOnceConnected)
{
    connect();
    LogCapture log;
    // Another peer's acceptance does not set the game up again, nor does its kick end it.
    push({udpeer::ID_NOTICE_CONNECTION_ACCEPTED}, OTHER);
    push({network::TPI_KICK}, OTHER);
    push({network::TPI_LOAD_LEVEL}, OTHER);
    EXPECT_NO_THROW(connection->handleNetwork());
    EXPECT_EQ(set_ups.size(), 1u);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(log.contains("which is not the server")) << log.text();
}

TEST_F(ServerConnectionTest, BeforeTheLevelOnlyTheLoadLevelCommandRunsAndAReadyRequestIsAnswered)
{
    connect();
    serverSends({network::TPI_REQUEST_READY});
    serverSends({network::TPI_RESET_GAME});
    ASSERT_TRUE(pumpUntil([&] { return true; }));
    for (int i = 0; i < 20; ++i)
        pumpUntil([&] { return true; });
    EXPECT_EQ(ready_requests, 0u) << "ignored before the level";
    EXPECT_FALSE(connection->isLevelLoaded());

    udpeer::BitStream load;
    network::LoadLevelCmd("arena", "ConnectionTest").writeToBitstream(load);
    serverSends(std::vector<std::uint8_t>(load.getData(), load.getData() + load.getNumberOfBytesUsed()));
    ASSERT_TRUE(pumpUntil([&] { return connection->isLevelLoaded(); }));

    LogCapture log;
    serverSends({network::TPI_REQUEST_READY});
    ASSERT_TRUE(pumpUntil([&] { return ready_requests == 1; }));
    // The player's keys are bound before the answer, whose hint names them.
    EXPECT_NE(std::find(hud.messages.begin(), hud.messages.end(), "Press 'F7' for help."),
              hud.messages.end());
    EXPECT_FALSE(log.contains("No help hint")) << log.text();
    ASSERT_TRUE(pumpUntil([&] {
        for (std::uint8_t id : server_ids)
            if (id == network::TPI_READY)
                return true;
        return false;
    })) << "the server hears ready";
}

TEST_F(ServerConnectionTest, CommandsBeforeTheConnectionWasAcceptedAreDropped)
{
    LogCapture log;
    udpeer::BitStream load;
    network::LoadLevelCmd("arena", "ConnectionTest").writeToBitstream(load);
    push(std::vector<std::uint8_t>(load.getData(), load.getData() + load.getNumberOfBytesUsed()), OTHER);
    EXPECT_NO_THROW(connection->handleNetwork());
    EXPECT_FALSE(connection->isLevelLoaded());
    EXPECT_TRUE(log.contains("before the connection was accepted")) << log.text();
}

TEST_F(ServerConnectionTest, ConnectionFailuresThrowTheirTextsAndFireEventZero)
{
    connect();
    const std::string server = connection->getServerAddress().toString();
    const struct
    {
        std::uint8_t id;
        std::string text;
    } cases[] = {
        {udpeer::ID_NOTICE_CONNECTION_ATTEMPT_FAILED, "Failed to connect to " + server},
        {udpeer::ID_NOTICE_ALREADY_CONNECTED, "Failed to connect to " + server},
        {udpeer::ID_NOTICE_CONNECTION_BANNED, "Failed to connect to " + server},
        {udpeer::ID_NOTICE_NO_FREE_INCOMING_CONNECTIONS,
         "The server is full. Try connecting again at a later time."},
        {udpeer::ID_NOTICE_DISCONNECTION, "You have been disconnected from " + server},
        {udpeer::ID_NOTICE_CONNECTION_LOST, "Lost connection to " + server},
        {udpeer::ID_NOTICE_NAT_TARGET_NOT_CONNECTED, "Could not perform NAT punchthrough."},
        {network::TPI_KICK, "You have been kicked from the server."},
    };
    for (const auto& c : cases)
    {
        events.clear();
        event_messages.clear();
        EXPECT_EQ(thrownBy({c.id}), c.text) << static_cast<int>(c.id);
        ASSERT_EQ(events, std::vector<std::uint32_t>{0}) << static_cast<int>(c.id);
        EXPECT_EQ(event_messages[0].rfind("TankApp::handleNetwork", 0), 0u) << event_messages[0];
    }
}

TEST_F(ServerConnectionTest, PacketsAfterAFailureStayInThePeer)
{
    connect();
    push({network::TPI_KICK}, connection->getServerAddress());
    push({udpeer::ID_NOTICE_CONNECTION_LOST}, connection->getServerAddress());
    EXPECT_THROW(connection->handleNetwork(), Exception);
    try
    {
        connection->handleNetwork();
        FAIL() << "the second packet was lost";
    }
    catch (Exception& e)
    {
        EXPECT_EQ(e.getOriginalMessage().rfind("Lost connection to ", 0), 0u);
    }
}

TEST_F(ServerConnectionTest, ATimestampPacketIsReadFromItsSixthByte)
{
    connect();
    EXPECT_EQ(thrownBy({udpeer::ID_TIMESTAMP, 1, 2, 3, 4}), "") << "five bytes are skipped";
    EXPECT_EQ(thrownBy({udpeer::ID_TIMESTAMP}), "");
    EXPECT_EQ(thrownBy({}), "") << "an empty packet is skipped";
    EXPECT_EQ(thrownBy({udpeer::ID_TIMESTAMP, 1, 2, 3, 4, network::TPI_KICK}),
              "You have been kicked from the server.");
}

// A hostile server creates 70,000 crates at one spot, its ids wrapping
// around: the client's loop runs on (each frame takes a bounded share of the
// flood), an id the game has or no id is a protocol error logged a bounded
// number of times and never an assertion, and past a sane number of objects
// the client leaves with a clear message.
class HostileCreationTest : public ServerConnectionTest
{
protected:
    void loadLevel()
    {
        connect();
        udpeer::BitStream load;
        network::LoadLevelCmd("arena", "ConnectionTest").writeToBitstream(load);
        serverSends(std::vector<std::uint8_t>(load.getData(), load.getData() + load.getNumberOfBytesUsed()));
        ASSERT_TRUE(pumpUntil([&] { return connection->isLevelLoaded(); }));
    }

    // Creation commands of one crate under each id, as the server's peer
    // would hand them to the client's.
    void pushCreations(const std::vector<std::uint16_t>& ids)
    {
        GameState world;
        std::unique_ptr<RigidBody> crate =
            RigidBody::create("crate", "CountedCrate", world.getSimulator(), false);
        for (std::uint16_t id : ids)
        {
            crate->setId(id);
            network::CreateGameObjectCmd command(*crate);
            udpeer::BitStream stream;
            command.writeToBitstream(stream);
            push(
                std::vector<std::uint8_t>(stream.getData(), stream.getData() + stream.getNumberOfBytesUsed()),
                connection->getServerAddress());
        }
    }

    struct Outcome
    {
        std::size_t frames = 0;
        std::size_t most_objects_per_frame = 0;
        std::string left_with; // empty: the client stayed
    };

    // Frames as the program runs them (the packets, then the physics) until
    // the client leaves or the frames could have taken every packet.
    Outcome play(
        std::size_t packets, const std::function<void()>& after_frame = [] {})
    {
        Outcome outcome;
        std::size_t before = manager->getGameState()->getGameObjects().size();
        for (;;)
        {
            ++outcome.frames;
            try
            {
                connection->handleNetwork();
            }
            catch (Exception& e)
            {
                outcome.left_with = e.getOriginalMessage();
                return outcome;
            }
            manager->frameMove(0.01f);
            const std::size_t now = manager->getGameState()->getGameObjects().size();
            outcome.most_objects_per_frame = std::max(outcome.most_objects_per_frame, now - before);
            after_frame();
            if (outcome.frames * ServerConnection::MAX_PACKETS_PER_CALL >= packets + 1 ||
                outcome.frames > 10000)
                return outcome;
            before = now;
        }
    }

    world_test::WorldFolder folder_;
};

TEST_F(HostileCreationTest, SeventyThousandCreationsWithWrappingIdsEndInALeaveWithAClearMessage)
{
    ASSERT_NO_FATAL_FAILURE(loadLevel());
    // Counting up from near the top: past the invalid id 0xffff and on from 0.
    std::vector<std::uint16_t> ids;
    for (std::uint32_t i = 0; i < 70000; ++i)
        ids.push_back(static_cast<std::uint16_t>(0xfff0u + i));
    pushCreations(ids);
    LogCapture log;

    const Outcome outcome = play(ids.size());

    EXPECT_EQ(outcome.left_with, "The server created more than " +
                                     std::to_string(PuppetMasterClient::MAX_GAME_OBJECTS) +
                                     " game objects, far more than a game holds: the game was left.");
    ASSERT_EQ(events, std::vector<std::uint32_t>{0});
    EXPECT_EQ(manager->getGameState()->getGameObjects().size(), PuppetMasterClient::MAX_GAME_OBJECTS);
    EXPECT_LE(outcome.most_objects_per_frame, std::size_t(ServerConnection::MAX_PACKETS_PER_CALL));
    EXPECT_GE(outcome.frames, PuppetMasterClient::MAX_GAME_OBJECTS / ServerConnection::MAX_PACKETS_PER_CALL)
        << "the frames went on while the objects came";
    EXPECT_EQ(log.count("Protocol error: the server created a CountedCrate without an id; it is dropped.\n"),
              1u)
        << log.text().substr(0, 2000);
    EXPECT_FALSE(log.contains("Assert")) << log.text().substr(0, 2000);
}

// 70,000 creations over 3,000 ids: each id's first creation builds its
// object, the other 67,000 build nothing, and the log holds one complaint
// per ten-second interval of the peer's bound and one line summing up the
// rest, which accounts for every refused creation.
TEST_F(HostileCreationTest, CreationsUnderUsedIdsBuildNothingAndAreLoggedWithinTheBound)
{
    ASSERT_NO_FATAL_FAILURE(loadLevel());
    network::routeNetworkLibraryLog();
    std::uint32_t now_ms = 1000000;
    client.setClock([&] { return now_ms; });
    const std::uint32_t distinct = 3000;
    std::vector<std::uint16_t> ids;
    for (std::uint32_t i = 0; i < 70000; ++i)
        ids.push_back(static_cast<std::uint16_t>(i % distinct));
    pushCreations(ids);
    LogCapture log;
    // The log as a player's program writes it: without debug lines.
    GlobalParameters::instance().set<std::string>("logcapture.log.debug_classes", "");
    const unsigned built_before = CountedCrate::built;

    // A second of the peer's clock per frame: the flood spans 14 intervals.
    const Outcome outcome = play(ids.size(), [&] { now_ms += 1000; });
    now_ms += 10000;
    client.admitComplaint(OTHER); // ends the last interval, whose sum is logged

    EXPECT_EQ(outcome.left_with, "");
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(manager->getGameState()->getGameObjects().size(), std::size_t(distinct));
    EXPECT_EQ(CountedCrate::built - built_before, distinct) << "a refused creation built an object";

    const std::string first = "Protocol error: the server created a CountedCrate under the id of crate (0); "
                              "it is dropped.\n";
    ASSERT_TRUE(log.contains(first)) << log.text().substr(0, 2000);
    EXPECT_EQ(log.text().find("Protocol error"), log.text().find(first)) << "the first refusal is logged";
    const std::size_t logged = log.count("Protocol error");
    const std::size_t intervals = outcome.frames / 10 + 1;
    EXPECT_GE(logged, intervals - 1) << "one complaint per interval";
    EXPECT_LE(logged, intervals + 1);
    std::uint64_t summed = 0;
    std::size_t sums = 0;
    for (std::size_t at = log.text().find(" more complaints about 127.0.0.1"); at != std::string::npos;
         at = log.text().find(" more complaints about 127.0.0.1", at + 1))
    {
        const std::size_t start = log.text().rfind(' ', at - 1) + 1;
        summed += std::stoull(log.text().substr(start, at - start));
        ++sums;
    }
    EXPECT_EQ(logged + summed, ids.size() - distinct) << log.text().substr(0, 2000);
    EXPECT_LE(sums, logged);
    EXPECT_LT(log.count("\n"), 4 * intervals) << "a bounded log";
    EXPECT_FALSE(log.contains("Assert")) << log.text().substr(0, 2000);
}

// Text from the server with a line feed in it stays on its log line: a
// server cannot write a line of its own into the client's log.
TEST_F(HostileCreationTest, ANetworkTextWithALineFeedLogsAsOneLine)
{
    ASSERT_NO_FATAL_FAILURE(loadLevel());
    const std::string forged = "\nERROR : forged";
    LogCapture log;
    for (std::uint8_t type : {network::SMT_RCON_REPLY, network::SMT_CHAT})
    {
        network::StringMessageCmd message(type, "hello" + forged);
        udpeer::BitStream stream;
        message.writeToBitstream(stream);
        push(std::vector<std::uint8_t>(stream.getData(), stream.getData() + stream.getNumberOfBytesUsed()),
             connection->getServerAddress());
    }
    EXPECT_NO_THROW(connection->handleNetwork());
    EXPECT_TRUE(log.contains("rcon: hello\\x0aERROR : forged\n")) << log.text();
    EXPECT_TRUE(log.contains("Server: hello\\x0aERROR : forged\n")) << log.text();

    // A game mode this program lacks ends the game; its message, which the
    // program logs, names the mode on one line.
    udpeer::BitStream load;
    network::LoadLevelCmd("arena", "Nope" + forged).writeToBitstream(load);
    push(std::vector<std::uint8_t>(load.getData(), load.getData() + load.getNumberOfBytesUsed()),
         connection->getServerAddress());
    try
    {
        connection->handleNetwork();
        FAIL() << "the mode was taken";
    }
    catch (Exception& e)
    {
        EXPECT_NE(e.getMessage().find("Server is running game mode \"Nope\\x0aERROR : forged\""),
                  std::string::npos)
            << e.getMessage();
        s_log << Log::error << e.getMessage() << "\n";
    }

    // A level name with a control byte is no plain folder name: refused
    // before any file is looked for, and named on one line.
    for (const std::string& level : {"arena" + forged, "arena\r" + forged, std::string("arena\x1b[2J")})
    {
        udpeer::BitStream hostile;
        network::LoadLevelCmd(level, "ConnectionTest").writeToBitstream(hostile);
        push(std::vector<std::uint8_t>(hostile.getData(), hostile.getData() + hostile.getNumberOfBytesUsed()),
             connection->getServerAddress());
        try
        {
            connection->handleNetwork();
            ADD_FAILURE() << "the level was taken: " << logText(level);
        }
        catch (Exception& e)
        {
            EXPECT_NE(e.getMessage().find("Server sent the invalid level name \"" + logText(level) + "\""),
                      std::string::npos)
                << e.getMessage();
            EXPECT_EQ(e.getMessage().find_first_of("\r\x1b"), std::string::npos) << e.getMessage();
            s_log << Log::error << e.getMessage() << "\n";
        }
        EXPECT_FALSE(connection->isLevelLoaded());
    }
    EXPECT_EQ(log.text().find("\nERROR : forged"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("\rERROR : forged"), std::string::npos) << log.text();
}

// A hostile server announces 1,000 players and renames the first hundred
// 5,000 times a second, 500 commands a frame as the connection hands them
// over: the game keeps MAX_REMOTE_PLAYERS of them with their last names,
// the others are refused within the bound on complaints, whose count
// accounts for every refusal, and the client stays in the game.
TEST_F(HostileCreationTest, AThousandPlayersAndTheirRenamesStayWithinTheBounds)
{
    ASSERT_NO_FATAL_FAILURE(loadLevel());
    network::routeNetworkLibraryLog();
    std::uint32_t now_ms = 1000000;
    client.setClock([&] { return now_ms; });
    const auto player = [](unsigned i) { return udpeer::SystemAddress(0x0000000Bu + (i << 8), 6000); };
    std::size_t packets = 0;
    for (unsigned i = 0; i < 1000; ++i, ++packets)
    {
        network::CreatePlayerCmd join(player(i));
        push(wireOf(join), connection->getServerAddress());
    }
    for (unsigned r = 0; r < 5000; ++r, ++packets)
    {
        network::StringMessageCmd name(network::SMT_PLAYER_NAME, "name " + std::to_string(r),
                                       player(r % 100));
        push(wireOf(name), connection->getServerAddress());
    }
    LogCapture log;
    GlobalParameters::instance().set<std::string>("logcapture.log.debug_classes", "");

    // 100 ms of the peer's clock a frame: 5,000 renames a second.
    const Outcome outcome = play(packets, [&] { now_ms += 100; });
    now_ms += 10000;
    client.admitComplaint(OTHER); // ends the interval, whose sum is logged

    EXPECT_EQ(outcome.left_with, "");
    EXPECT_TRUE(events.empty());
    ASSERT_EQ(manager->getRemotePlayers().size(), PuppetMasterClient::MAX_REMOTE_PLAYERS);
    EXPECT_EQ(manager->getRemotePlayers().front().getAddress(), player(0));
    EXPECT_EQ(manager->getRemotePlayers().front().getName(), "name 4900");
    EXPECT_EQ(manager->getRemotePlayers().back().getAddress(),
              player(PuppetMasterClient::MAX_REMOTE_PLAYERS - 1));
    EXPECT_EQ(log.count("Protocol error: the server added the player " + player(255).toString() +
                        " beyond 255 others, more than a game holds; it is dropped.\n"),
              1u)
        << log.text().substr(0, 2000);
    EXPECT_EQ(log.count("Protocol error"), 1u) << log.text().substr(0, 2000);
    EXPECT_TRUE(log.contains(std::to_string(1000 - PuppetMasterClient::MAX_REMOTE_PLAYERS - 1) +
                             " more complaints about 127.0.0.1 in the last "))
        << log.text().substr(0, 2000);
    EXPECT_LE(log.count("\n"), 4u) << log.text().substr(0, 2000);
}

// Each of the server's protocol errors that the client logs, and every
// packet from another sender, is logged once per interval of the peer's
// bound on complaints about its sender; the rest are counted and summed up
// in one line when the interval ends.
TEST_F(HostileCreationTest, EachProtocolErrorIsLoggedOncePerIntervalWithACount)
{
    ASSERT_NO_FATAL_FAILURE(loadLevel());
    const udpeer::SystemAddress known(0x0500007Fu, 5005);
    network::CreatePlayerCmd join(known);
    push(wireOf(join), connection->getServerAddress());
    ASSERT_NO_THROW(connection->handleNetwork());
    ASSERT_NE(manager->getRemotePlayer(known), nullptr);

    network::routeNetworkLibraryLog();
    std::uint32_t now_ms = 1000000;
    client.setClock([&] { return now_ms; });
    // Whose complaints end an interval without being any case's sender.
    const udpeer::SystemAddress bystander(0x0800000Au, 1);
    const udpeer::SystemAddress server = connection->getServerAddress();

    network::ReplaceGameObjectCommand replace(60000, 60001, "parts");
    network::DeletePlayerCmd leave(OTHER);
    network::StringMessageCmd name(network::SMT_PLAYER_NAME, "x", OTHER);
    network::StringMessageCmd chat(network::SMT_CHAT, "x", OTHER);
    network::StringMessageCmd reserved(network::SMT_RESERVED, "x", OTHER);
    network::CreatePlayerCmd twice(known);
    const struct
    {
        const char* name;
        network::NetworkCommand& command;
        udpeer::SystemAddress from;
        std::string logged;
    } cases[] = {
        {"replacement of an unknown object", replace, server,
         "Cannot find object with id 60000 to be replaced.\n"},
        {"deletion of an unknown player", leave, server,
         "Attempted to delete nonexisting player " + OTHER.toString()},
        {"name of an unknown player", name, server,
         "Received name for nonexisting player " + OTHER.toString()},
        {"chat of an unknown player", chat, server, "Received chat msg from nonexisting player\n"},
        {"string message of an unknown type", reserved, server, "Received unknown string message 2\n"},
        {"player added twice", twice, server, "Remote player added twice : " + known.toString()},
        {"packet from another sender", replace, OTHER, "which is not the server"},
    };
    LogCapture log;
    GlobalParameters::instance().set<std::string>("logcapture.log.debug_classes", "");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        now_ms += 10000;
        client.admitComplaint(bystander); // the last case's interval ends here
        log.clear();
        for (int i = 0; i < 100; ++i)
            push(wireOf(c.command), c.from);
        ASSERT_NO_THROW(connection->handleNetwork());
        EXPECT_EQ(log.count(c.logged), 1u) << log.text();
        EXPECT_EQ(log.count("\n"), 1u) << log.text();
        now_ms += 10000;
        client.admitComplaint(bystander);
        EXPECT_TRUE(log.contains("99 more complaints about " + c.from.toString(false) +
                                 " in the last 10 s not logged"))
            << log.text();
    }
    EXPECT_TRUE(events.empty());
}

// The server's chat lines are all shown; the log takes
// TEXT_LINES_PER_INTERVAL chat lines and as many remote-console replies per
// interval and counts the rest in a line of their own once the interval is
// over.
TEST_F(HostileCreationTest, ChatIsAllShownAndChatAndRemoteConsoleRepliesAreLoggedWithinTheirBound)
{
    ASSERT_NO_FATAL_FAILURE(loadLevel());
    std::uint32_t now_ms = 1000000;
    client.setClock([&] { return now_ms; });
    const udpeer::SystemAddress speaker(0x0500007Fu, 5005);
    network::CreatePlayerCmd join(speaker);
    network::StringMessageCmd named(network::SMT_PLAYER_NAME, "Speaker", speaker);
    push(wireOf(join), connection->getServerAddress());
    push(wireOf(named), connection->getServerAddress());
    ASSERT_NO_THROW(connection->handleNetwork());

    const unsigned bound = PuppetMasterClient::TEXT_LINES_PER_INTERVAL;
    const auto send = [&](unsigned each) {
        for (unsigned i = 0; i < each; ++i)
        {
            network::StringMessageCmd server_chat(network::SMT_CHAT, "hello " + std::to_string(i));
            network::StringMessageCmd player_chat(network::SMT_CHAT, "hi " + std::to_string(i), speaker);
            network::StringMessageCmd reply(network::SMT_RCON_REPLY, "done " + std::to_string(i));
            for (network::StringMessageCmd* message : {&server_chat, &player_chat, &reply})
                push(wireOf(*message), connection->getServerAddress());
        }
        connection->handleNetwork();
    };
    LogCapture log;
    GlobalParameters::instance().set<std::string>("logcapture.log.debug_classes", "");
    send(2 * bound);
    EXPECT_EQ(hud.chat_lines.size(), 4u * bound) << "every line is shown";
    EXPECT_EQ(hud.chat_lines.back(), "Speaker : hi " + std::to_string(2 * bound - 1));
    EXPECT_EQ(log.count("Server: hello ") + log.count("Speaker : hi "), std::size_t(bound));
    EXPECT_EQ(log.count("rcon: done "), std::size_t(bound));
    EXPECT_FALSE(log.contains("not logged")) << "not while the interval runs";

    // The frame after the interval says how many were left out.
    now_ms += PuppetMasterClient::TEXT_LOG_INTERVAL_MS;
    manager->frameMove(0.01f);
    EXPECT_TRUE(log.contains(std::to_string(3 * bound) +
                             " more chat lines from the server in the last 10 s not logged\n"))
        << log.text().substr(log.text().size() - std::min<std::size_t>(log.text().size(), 1000));
    EXPECT_TRUE(log.contains(std::to_string(bound) +
                             " more remote console replies from the server in the last 10 s not logged\n"));

    // A new interval logs again.
    log.clear();
    send(1);
    EXPECT_TRUE(log.contains("Server: hello 0\n")) << log.text();
    EXPECT_TRUE(log.contains("Speaker : hi 0\n")) << log.text();
    EXPECT_TRUE(log.contains("rcon: done 0\n")) << log.text();
}

// Anyone who reaches the client's port can send it advertisements: the peer
// drops them as it reads them, counted within its bound on complaints, and
// none reaches the game's loop.
TEST_F(ServerConnectionTest, AdvertisementsFromAStrangerAreDroppedByThePeer)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    network::routeNetworkLibraryLog();
    std::uint32_t now_ms = 1000000;
    client.setClock([&] { return now_ms; });
    udpeer::Peer stranger;
    ASSERT_TRUE(stranger.startup(1, 0, "127.0.0.2"));
    LogCapture log;
    const std::uint16_t port = client.getInternalAddress().port;
    const std::uint8_t advertisement[] = {network::TPI_KICK, 1, 2, 3};
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(stranger.advertiseSystem("127.0.0.1", port, advertisement, sizeof advertisement));
    // Answered once the client has read every advertisement before it.
    ASSERT_TRUE(stranger.ping("127.0.0.1", port, false));
    bool answered = false;
    ASSERT_TRUE(pumpUntil([&] {
        while (udpeer::Packet* packet = stranger.receive())
        {
            answered = answered || (packet->length > 0 && packet->data[0] == udpeer::ID_NOTICE_PONG);
            stranger.deallocatePacket(packet);
        }
        return answered;
    }));
    EXPECT_TRUE(events.empty()) << "nobody but the server may end the game";
    EXPECT_FALSE(log.contains("Dropped packet")) << log.text();
    EXPECT_EQ(log.count("127.0.0.2"), 1u) << log.text();

    now_ms += 10000;
    EXPECT_TRUE(pumpUntil([&] {
        return log.contains("199 more complaints about 127.0.0.2 in the last 10 s not logged");
    })) << log.text();
    stranger.shutdown(0);
}

TEST(ServerConnectionVersionTest, TheServerIsAcceptedWithOurTypeLetterInEitherCaseAndOurVersion)
{
    const struct
    {
        VersionInfo server;
        network::ACCEPT_VERSION_CALLBACK_RESULT result;
    } cases[] = {
        {VersionInfo('K', 2, 0), network::AVCR_ACCEPT},
        {VersionInfo('k', 2, 0), network::AVCR_ACCEPT},
        {VersionInfo('K', 3, 0), network::AVCR_VERSION_MISMATCH},
        {VersionInfo('k', 2, 1), network::AVCR_VERSION_MISMATCH},
        {VersionInfo('x', 2, 0), network::AVCR_TYPE_MISMATCH},
        {VersionInfo('R', 2, 0), network::AVCR_TYPE_MISMATCH},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerConnection::acceptServerVersion(c.server), c.result) << c.server;
}

std::vector<std::uint8_t> versionPacket(std::uint8_t id, const VersionInfo& version)
{
    udpeer::BitStream stream;
    stream.writeBytes(&id, 1);
    version.writeToBitstream(stream);
    return std::vector<std::uint8_t>(stream.getData(), stream.getData() + stream.getNumberOfBytesUsed());
}

TEST_F(ServerConnectionTest, VersionAnswersNameBothVersionsOrTheForeignGame)
{
    EXPECT_EQ(thrownBy(versionPacket(network::VHPI_VERSION_MISMATCH, VersionInfo('k', 3, 1))),
              "Version mismatch! Game version: k2.00, Server version: k3.01.\n"
              "The latest version can be downloaded from the game homepage.");
    // A dedicated server carries the upper-case letter: still our game.
    EXPECT_EQ(thrownBy(versionPacket(network::VHPI_VERSION_MISMATCH, VersionInfo('K', 3, 0))),
              "Version mismatch! Game version: k2.00, Server version: K3.00.\n"
              "The latest version can be downloaded from the game homepage.");
    EXPECT_EQ(thrownBy(versionPacket(network::VHPI_TYPE_MISMATCH, VersionInfo('x', 1, 0))),
              "This server is not running our game.");
    LogCapture log;
    EXPECT_EQ(thrownBy(versionPacket(network::VHPI_VERSION_INFO, VersionInfo('K', 2, 0))), "");
    EXPECT_TRUE(log.contains("Server is running version K2.00")) << log.text();
    EXPECT_EQ(thrownBy({network::VHPI_VERSION_INFO, 'K'}), "") << "an unreadable record throws nothing";
    EXPECT_TRUE(log.contains("Couldn't read version in TankApp::onVersionInfoReceived. Closing connection"))
        << log.text();
}

} // namespace
