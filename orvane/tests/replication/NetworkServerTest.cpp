/*
 * Runs a real NetworkServer on a local port and drives it with test clients, checking the version
 * handshake, joining and leaving, relayed text, logging, packet filtering and the console state
 * file. A typical test loads a level, joins one or two clients, sends commands and pumps inboxes
 * until the expected packet or server state appears. Received packets are rebuilt into commands so
 * that their content can be compared, while server-side effects are read from the puppet master
 * and the captured log. Version record, console and variable watcher are shared by the whole
 * process, so tests that change them put them back or set them anew.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "Console.h"
#include "server/NetworkServer.h"
#include "VariableWatcher.h"
#include "ServerTestSupport.h"
#include "network/ClientToServerCommands.h"
#include "network/CommandFactory.h"
#include "network/GamePacketIds.h"
#include "network/ServerToClientCommands.h"
#include "network/VersionInfo.h"
#include "StringHelpers.h"

using namespace server_test;
using nettest::pumpUntil;

namespace
{

// Gives each test a started server with no level loaded. A test that wants players must call
// loadMap before join, because a server without a level closes the connection and the player count
// join waits for never rises.
class NetworkServerTest : public ::testing::Test
{
protected:
    NetworkServerTest()
    {
        setServerParameters(4);
        registerTestClasses();
        own_version_ = VERSION_CLIENT;
        server_ = std::make_unique<NetworkServer>();
        server_->start();
        server_->addObserver(Observable::CallbackUserData([this](Observable*, void* data, std::uint32_t) {
                                 // The cast holds only because this callback is registered for
                                 // NSE_PACKET_EXCEPTION alone; registering it for another event
                                 // would need a check of what data points to. The messages are
                                 // stored in order of arrival, so tests can count them as well as
                                 // read them.
                                 exceptions_.push_back(static_cast<Exception*>(data)->getMessage());
                             }),
                             NSE_PACKET_EXCEPTION, observers_);
    }
    ~NetworkServerTest() override
    {
        // The callback captures this and writes to exceptions_, which is declared after server_
        // and would be destroyed before it. Deregistering first and then ending the server by hand
        // keeps a late event from reaching a dead vector.
        observers_.deregisterAll();
        server_.reset();
    }
    std::uint16_t port() const { return server_->getInterface()->getInternalAddress().port; }
    // Everything the server sent the client so far has come (see pumpPastMarkers).
    bool caughtUp(TestClient& client, const std::function<void()>& pump)
    {
        return pumpPastMarkers(*server_->getInterface(), client, pump);
    }
    PuppetMasterServer& pm() { return *server_->getPuppetMaster(); }

    // Connects through the handshake until the server knows the player (or,
    // when refused, until the client was told).
    bool join(TestClient& client)
    {
        // The count is taken before connecting, so the wait is for one player more than there
        // were: with one player present, join returns true once there are two. Only the joining
        // client is pumped meanwhile; packets for other clients wait until those are pumped again.
        const std::size_t players = pm().getPlayers().size();
        client.connect(port(), true);
        return pumpUntil([&] { return pm().getPlayers().size() > players; }, [&] { client.pump(); });
    }

    // One pass of two clients' inboxes.
    static std::function<void()> pumpOf(TestClient& a, TestClient& b)
    {
        // Both clients are captured by reference, so they must outlive the returned function.
        return [&a, &b] {
            a.pump();
            b.pump();
        };
    }

    // Both join and have caught up with the server; b's inbox is emptied.
    bool joinBoth(TestClient& a, TestClient& b, const std::function<void()>& pumpBoth)
    {
        // a is caught up only after b has joined, so what the server sent a about b is in a's
        // inbox by then. That inbox is kept and only b's is emptied, which lets tests count what b
        // receives from zero.
        if (!join(a) || !join(b) || !caughtUp(a, pumpBoth) || !caughtUp(b, pumpBoth))
            return false;
        b.clear();
        return true;
    }

    // The game commands a client received, rebuilt, leaving out the state
    // stream that the scheduler's tasks keep sending meanwhile.
    static std::vector<std::unique_ptr<network::NetworkCommandServer>> commandsOf(TestClient& client)
    {
        std::vector<std::unique_ptr<network::NetworkCommandServer>> out;
        for (std::size_t i = 0; i < client.ids.size(); ++i)
        {
            // ids and packets run in parallel: entry i of one belongs to entry i of the other. Ids
            // below TPI_CHAT are not game commands, and the state range is skipped because its
            // packets arrive at times that no test controls.
            const std::uint8_t id = client.ids[i];
            if (id < network::TPI_CHAT || (id >= network::TPI_SET_GAME_OBJECT_STATE_CORE &&
                                           id <= network::TPI_SET_GAME_OBJECT_STATE_BOTH))
                continue;
            const std::vector<std::uint8_t>& bytes = client.packets[i];
            udpeer::Packet packet(std::uint32_t(bytes.size()));
            std::copy(bytes.begin(), bytes.end(), packet.data);
            auto command = network::createServerCommand(id, packet, client.peer);
            // An id the factory cannot rebuild fails the test without stopping it, and the null is
            // left out of the result, so callers may dereference every entry.
            EXPECT_NE(command, nullptr) << "packet " << unsigned(id);
            if (command)
                out.push_back(std::move(command));
        }
        return out;
    }

    // Members are built in this order and destroyed in reverse, so parameters, data folder and log
    // capture exist before the server starts and are still there while it shuts down.
    world_test::WorldParameters parameters_;
    world_test::WorldFolder folder_;
    world_test::LogCapture log_;
    std::unique_ptr<NetworkServer> server_;
    RegisteredFpGroup observers_;
    std::vector<std::string> exceptions_;
};

} // namespace

// Needs no running server, since acceptVersion is static and compares against own_version_. With
// an own record of 'K' 2.0, only 'k' 2.0 is accepted: the server's own upper case 'K' is a type
// mismatch, and a difference in either number is a version mismatch.
TEST(NetworkServerVersionTest, ClientsMustHaveTheLowerCaseTypeAndTheSameVersion)
{
    const VersionInfo saved = own_version_;
    own_version_ = VersionInfo('K', 2, 0);
    struct Case
    {
        VersionInfo remote;
        network::ACCEPT_VERSION_CALLBACK_RESULT result;
    };
    const Case cases[] = {
        {VersionInfo('k', 2, 0), network::AVCR_ACCEPT},
        {VersionInfo('K', 2, 0), network::AVCR_TYPE_MISMATCH},
        {VersionInfo('r', 2, 0), network::AVCR_TYPE_MISMATCH},
        {VersionInfo('k', 3, 0), network::AVCR_VERSION_MISMATCH},
        {VersionInfo('k', 2, 1), network::AVCR_VERSION_MISMATCH},
    };
    for (const Case& c : cases)
    {
        // A fresh reply for each row shows that the server's record is filled in on refusal too,
        // not just on acceptance.
        VersionInfo reply;
        EXPECT_EQ(NetworkServer::acceptVersion(c.remote, reply), c.result) << c.remote;
        EXPECT_EQ(reply, own_version_);
    }
    own_version_ = saved;
}

// Waits for the disconnection notice instead of calling join, which would run into its time limit
// here because no player is ever added.
TEST_F(NetworkServerTest, WithoutLevelTheConnectionIsClosed)
{
    TestClient client;
    client.connect(port(), true);
    EXPECT_TRUE(
        pumpUntil([&] { return client.has(udpeer::ID_NOTICE_DISCONNECTION); }, [&] { client.pump(); }));
    EXPECT_TRUE(pm().getPlayers().empty());
    EXPECT_TRUE(log_.contains("Rejecting player because no level is loaded."));
}

TEST_F(NetworkServerTest, ClientJoinsALevelAndPlays)
{
    pm().loadMap("arena", "ServerTest");
    TestClient a;
    ASSERT_TRUE(join(a));
    ASSERT_TRUE(caughtUp(a, [&] { a.pump(); }));
    std::vector<std::uint8_t> game;
    // State packets may be mixed in between the join commands, depending on when the scheduler
    // runs, so they are filtered out before positions are compared. What is left must start with
    // the level, followed by its two objects; further commands may come after them.
    for (std::uint8_t id : a.ids)
        if (id >= network::TPI_CHAT && id != network::TPI_SET_GAME_OBJECT_STATE_CORE)
            game.push_back(id);
    // Has to be an ASSERT, as the next lines index the first three entries.
    ASSERT_GE(game.size(), 3u);
    EXPECT_EQ(game[0], network::TPI_LOAD_LEVEL);
    EXPECT_EQ(game[1], network::TPI_CREATE_GAME_OBJECT);
    EXPECT_EQ(game[2], network::TPI_CREATE_GAME_OBJECT);

    // The scheduler runs the physics and the state stream; the crates fall.
    a.clear();
    EXPECT_TRUE(pumpUntil([&] { return a.has(network::TPI_SET_GAME_OBJECT_STATE_CORE); }, [&] { a.pump(); }));

    // Leaving removes the record.
    a.peer.closeConnection(a.serverAddress(), true);
    EXPECT_TRUE(pumpUntil([&] { return pm().getPlayers().empty(); }, [&] { a.pump(); }));
}

TEST_F(NetworkServerTest, TheServerIsIdleOnlyWithNobodyConnectedAndNoBot)
{
    pm().loadMap("arena", "ServerTest");
    EXPECT_TRUE(server_->isIdle());

    TestClient a;
    // Connects directly instead of through join, because the test looks at two stages: the server
    // stops being idle first, and the player is added later.
    a.connect(port(), true);
    // From the first datagram of the handshake on.
    ASSERT_TRUE(pumpUntil([&] { return !server_->isIdle(); }, [&] { a.pump(); }));
    ASSERT_TRUE(pumpUntil([&] { return !pm().getPlayers().empty(); }, [&] { a.pump(); }));
    a.peer.closeConnection(a.serverAddress(), true);
    EXPECT_TRUE(pumpUntil([&] { return server_->isIdle(); }, [&] { a.pump(); }));

    // A player without a connection, as a bot is, keeps the game busy.
    const udpeer::SystemAddress bot(0x0100007fu, 40000);
    // The address has no peer behind it. Adding it touches only the player list, which shows that
    // idleness depends on players as well as on connections.
    ASSERT_TRUE(pm().addPlayer(bot));
    EXPECT_FALSE(server_->isIdle());
    pm().removePlayer(bot);
    EXPECT_TRUE(server_->isIdle());
}

TEST_F(NetworkServerTest, ThrowingCommandFiresEventZeroAndTheNextPacketIsHandled)
{
    pm().loadMap("arena", "ServerTest");
    TestClient a, b;
    const auto pumpBoth = pumpOf(a, b);
    ASSERT_TRUE(joinBoth(a, b, pumpBoth));

    // The payload is empty, so rebuilding or running the command on the server throws. The chat
    // line sent after it is the probe: when b receives it, the server has gone on handling packets
    // from the same client, and a is still a player.
    network::CustomClientCmd malformed(99, udpeer::BitStream());
    malformed.send(&a.peer);
    network::ChatCmd chat("still here");
    chat.send(&a.peer);

    EXPECT_TRUE(pumpUntil([&] { return b.has(network::TPI_STRING_MESSAGE_CMD); }, pumpBoth));
    ASSERT_EQ(exceptions_.size(), 1u);
    // The message holds both the place that caught the exception and the original cause, so both
    // parts are looked for separately.
    EXPECT_NE(exceptions_[0].find("NetworkServer::handleNetwork"), std::string::npos);
    EXPECT_NE(exceptions_[0].find("custom command 99 is short"), std::string::npos);
    EXPECT_EQ(pm().getPlayers().size(), 2u);
}

// Chat lines longer than the wire carries reach the other player cut on a
// character boundary, also after the server has repaired a line's invalid
// bytes into three-byte replacement characters.
TEST_F(NetworkServerTest, ALongChatLineReachesTheBystanderAsValidUtf8)
{
    pm().loadMap("arena", "ServerTest");
    TestClient a, b;
    const auto pumpBoth = pumpOf(a, b);
    ASSERT_TRUE(joinBoth(a, b, pumpBoth));

    std::string chinese;
    for (int i = 0; i < 100; ++i)
        chinese += "\xe4\xb8\xad";          // 300 bytes
    // A lone 0xff byte is never valid UTF-8. Each one is replaced by a three-byte character, so
    // 200 bytes grow to 600 and the line exceeds the limit only after the repair; cutting before
    // the repair alone would not be enough.
    const std::string invalid(200, '\xff'); // 600 bytes once repaired
    for (const std::string& line : {chinese, invalid})
        network::ChatCmd(line).send(&a.peer);

    std::vector<std::string> relayed;
    EXPECT_TRUE(pumpUntil(
        [&] {
            // commandsOf decodes b's whole inbox at each poll, so the list is emptied first;
            // otherwise a line that arrived early would be counted again on every round.
            relayed.clear();
            for (const auto& command : commandsOf(b))
                if (auto* chat = dynamic_cast<network::StringMessageCmd*>(command.get()))
                    if (chat->getType() == network::SMT_CHAT)
                        relayed.push_back(chat->getText());
            return relayed.size() == 2;
        },
        pumpBoth));
    ASSERT_EQ(2u, relayed.size());
    const std::string replacement = "\xef\xbf\xbd";
    // 252 bytes are 84 whole three-byte characters. A cut one or two bytes further on would leave
    // part of the 85th character at the end.
    const std::string expected[] = {chinese.substr(0, 252), toValidUtf8(invalid).substr(0, 252)};
    for (std::size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        // Text that equals its own repaired form was valid already, so this catches a character
        // cut in half without knowing where the cut fell.
        EXPECT_EQ(toValidUtf8(relayed[i]), relayed[i]);
        EXPECT_EQ(expected[i], relayed[i]);
    }
    EXPECT_EQ(replacement, relayed[1].substr(relayed[1].size() - 3));
}

// A player's name, chat line and remote console line each log as one line:
// line breaks from the network are escaped, so no line of the server's log
// starts with text a client chose.
TEST_F(NetworkServerTest, TextFromAClientStaysOnItsLogLine)
{
    pm().loadMap("arena", "ServerTest");
    TestClient a, b;
    const auto pumpBoth = pumpOf(a, b);
    ASSERT_TRUE(joinBoth(a, b, pumpBoth));
    // Counts over the client's whole inbox, so the result only grows until the inbox is cleared.
    // The comparison adds 0 or 1 for each message.
    const auto received = [](TestClient& client, std::uint8_t type) {
        std::size_t n = 0;
        for (const auto& command : commandsOf(client))
            if (auto* message = dynamic_cast<network::StringMessageCmd*>(command.get()))
                n += message->getType() == type;
        return n;
    };

    // The new name is awaited before the chat line is sent, because the expected relay line in the
    // log contains that name.
    network::SetPlayerDataCmd("Eve\r\nERROR forged", 0, 0).send(&a.peer);
    ASSERT_TRUE(pumpUntil([&] { return received(b, network::SMT_PLAYER_NAME) == 1; }, pumpBoth));
    network::ChatCmd("hi\nERROR : forged").send(&a.peer);
    ASSERT_TRUE(pumpUntil([&] { return received(b, network::SMT_CHAT) == 1; }, pumpBoth));
    // The remote console's lines go unreliably: sent again until answered.
    for (const std::string line : {"passwd sesame", "nosuch\nERROR : forged"})
    {
        // The password line must come first so that the second line is run as a command. Replies
        // are counted before each line, and the wait is for more than that number, not for exactly
        // one more, since a repeated line can be answered more than once.
        const std::size_t answers = received(a, network::SMT_RCON_REPLY);
        int rounds = 0;
        ASSERT_TRUE(pumpUntil([&] { return received(a, network::SMT_RCON_REPLY) > answers; },
                              [&] {
                                  // Sends on rounds 0, 200, 400 and so on: the first pump sends at
                                  // once, and a lost datagram is made up for 200 rounds later
                                  // without flooding the server.
                                  if (rounds++ % 200 == 0)
                                      network::RconCmd(line).send(&a.peer);
                                  pumpBoth();
                              },
                              30000))
            << line;
    }
    a.peer.closeConnection(a.serverAddress(), true);
    // The disconnect line is among those expected below, so the log is read only after the server
    // has dropped the player.
    ASSERT_TRUE(pumpUntil([&] { return pm().getPlayers().size() == 1; }, pumpBoth));

    const std::string log = log_.text();
    // The leading line break in the search text makes this match only at the start of a log line.
    // The forged words may appear further along a line, and do.
    EXPECT_EQ(std::string::npos, log.find("\nERROR forged")) << log;
    EXPECT_EQ(std::string::npos, log.find("\nERROR : forged")) << log;
    EXPECT_EQ(std::string::npos, log.find('\r')) << log;
    // The doubled backslashes stand for literal text: the carriage return of the name is logged as
    // the four characters \x0d and the line feed as \x0a.
    const std::string name = "Eve\\x0d\\x0aERROR forged";
    for (const std::string& line : std::vector<std::string>{
             "New player has name " + name + "\n",
             " server chat relay: " + name + ": hi\\x0aERROR : forged\n",
             "rcon: nosuch\\x0aERROR : forged executed from player: ",
             "rcon: nosuch\\x0aERROR : forged: Unknown command.",
             "(" + name + ") disconnected.",
         })
        EXPECT_TRUE(log_.contains(line)) << line << "\n" << log;
}

// Feeds packets straight into handlePacket, with no client or network in between, so that its
// return value and the effect of the local flag can be seen.
TEST_F(NetworkServerTest, ShortAndUnknownPacketsAreNotHandled)
{
    struct Case
    {
        std::vector<std::uint8_t> bytes;
        bool handled;
        bool local;
    };
    const Case cases[] = {
        {{25, 1, 2, 3, 4}, false, false},
        {{25}, false, false},
        {{200, 1}, false, false},
        {{network::VHPI_VERSION_INFO, 'k', 2, 0}, false, false}, // only the handshake may report versions
        {{network::VHPI_VERSION_INFO, 'k'}, false, true},        // too short: event 0
    };
    for (const Case& c : cases)
    {
        udpeer::Packet packet(std::uint32_t(c.bytes.size()));
        std::copy(c.bytes.begin(), c.bytes.end(), packet.data);
        packet.systemAddress = udpeer::SystemAddress(0x0100007F, 9);
        // The flag tells packets made by the server's own peer from those that came over the wire.
        // The same version id is ignored when it comes from outside, while the local one is read
        // and, being two bytes long, throws.
        packet.local = c.local;
        EXPECT_EQ(server_->handlePacket(&packet), c.handled) << int(c.bytes[0]) << " of " << c.bytes.size();
    }
    // Just the last row may have thrown; the other four must be turned away without an exception.
    EXPECT_EQ(exceptions_.size(), 1u);
    // A ready from an address without a player only logs the warning (from
    // another machine: those above used up the bound on complaints about
    // theirs for this interval).
    udpeer::Packet ready(1);
    // A ready consists of its id alone, so one byte is a complete packet. It counts as handled
    // even though no player has that address.
    ready.data[0] = network::TPI_READY;
    ready.systemAddress = udpeer::SystemAddress(0x0200007F, 9);
    EXPECT_TRUE(server_->handlePacket(&ready));
    EXPECT_TRUE(log_.contains("Received player ready for nonexisting player 127.0.0.2:9")) << log_.text();
}

// No player has joined, so any argument count that is accepted ends in "Player doesn't exist".
// None and three arguments give the usage text, and a word that is no number is answered like an
// unknown player.
TEST_F(NetworkServerTest, ConsoleFunctionsAnswerAsDocumented)
{
    EXPECT_EQ(server_->printNetStatistics({"0", "1", "2"}), "Args: playerNumber, verbosity(0-2)");
    EXPECT_EQ(server_->printNetStatistics({}), "Args: playerNumber, verbosity(0-2)");
    EXPECT_EQ(server_->printNetStatistics({"3"}), "Player doesn't exist");
    EXPECT_EQ(server_->printNetStatistics({"x"}), "Player doesn't exist");
    EXPECT_EQ(server_->describeConnection(udpeer::SystemAddress(0x0100007F, 9)), "Player doesn't exist!");
}

TEST_F(NetworkServerTest, NewcomerGetsLevelObjectsThenEachPlayerWithControllableAndName)
{
    pm().loadMap("arena", "ServerTest");
    TestClient a, b;
    ASSERT_TRUE(join(a));
    // a is the only player at this point, so front() must be a. Its address as the server sees it
    // is what the commands sent to b will carry.
    const udpeer::SystemAddress address_a = pm().getPlayers().front().getAddress();
    std::unique_ptr<RigidBody> body =
        RigidBody::create("crate", "ServerTestTank", pm().getGameState()->getSimulator(), false);
    body->setOwner(address_a);
    body->setTransform(world_test::translation(20, 10, 0));
    // addGameObject takes over the body, so the returned pointer is the one to use from here on.
    // Tank, assignment and name are all in place before b connects, which means b can learn of
    // them only through the join stream.
    auto* tank = static_cast<Controllable*>(pm().addGameObject(std::move(body), true));
    pm().setControllable(address_a, tank);
    pm().setPlayerName(address_a, "Alpha", 1, 2);

    ASSERT_TRUE(join(b));
    const auto pumpBoth = pumpOf(a, b);
    // The seven are one level, three objects (two from the level and the tank), then a's create,
    // controllable and name. Catching up afterwards gives an unwanted eighth command time to
    // arrive, so that the exact count below means something.
    EXPECT_TRUE(pumpUntil([&] { return commandsOf(b).size() >= 7; }, pumpBoth));
    ASSERT_TRUE(caughtUp(b, pumpBoth));

    using namespace network;
    // Owns the commands that the raw pointers below refer to, so it has to stay alive to the end
    // of the checks.
    const auto commands = commandsOf(b);
    ASSERT_EQ(commands.size(), 7u);
    const auto* level = dynamic_cast<LoadLevelCmd*>(commands[0].get());
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->getLevelName(), "arena");
    EXPECT_EQ(level->getGameMode(), "ServerTest");
    std::vector<std::uint16_t> created;
    for (int i = 1; i <= 3; ++i)
    {
        const auto* create = dynamic_cast<CreateGameObjectCmd*>(commands[i].get());
        ASSERT_NE(create, nullptr) << i;
        created.push_back(create->getObjectId());
    }
    std::vector<std::uint16_t> existing;
    for (const auto& entry : pm().getGameState()->getGameObjects())
        existing.push_back(entry.first);
    EXPECT_EQ(created, existing) << "one create per object, in ascending id order";
    const auto* player = dynamic_cast<CreatePlayerCmd*>(commands[4].get());
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->getAddress(), address_a) << "the newcomer gets no create for itself";
    const auto* controllable = dynamic_cast<SetControllableCmd*>(commands[5].get());
    ASSERT_NE(controllable, nullptr);
    EXPECT_EQ(controllable->getAddress(), address_a);
    EXPECT_EQ(controllable->getObjectId(), tank->getId());
    const auto* name = dynamic_cast<StringMessageCmd*>(commands[6].get());
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->getType(), SMT_PLAYER_NAME);
    EXPECT_EQ(name->getText(), "Alpha");
    EXPECT_EQ(name->getAddress(), address_a);

    // a hears of b once.
    std::size_t announced = 0;
    // Counts creates for any address but a's own; b is the only other player, so a second one
    // would be a repeated announcement.
    for (const auto& command : commandsOf(a))
        if (auto* create = dynamic_cast<CreatePlayerCmd*>(command.get()))
            announced += create->getAddress() != address_a;
    EXPECT_EQ(announced, 1u);
}

// The handshake is spoken by hand here, since both ends of the test share
// the one process-wide version record.
TEST_F(NetworkServerTest, WrongTypeOrVersionIsRefusedWithItsResult)
{
    pm().loadMap("arena", "ServerTest");
    const VersionInfo own = own_version_;
    struct Case
    {
        VersionInfo offered;
        std::uint8_t answer;
    };
    // The accepted row has to stay last: it leaves a player in the list, and every refused row
    // expects the list to be empty.
    const Case cases[] = {
        {VersionInfo('K', own.major_, own.minor_), network::VHPI_TYPE_MISMATCH},
        {VersionInfo('r', own.major_, own.minor_), network::VHPI_TYPE_MISMATCH},
        {VersionInfo(own.type_, std::uint8_t(own.major_ + 1), own.minor_), network::VHPI_VERSION_MISMATCH},
        {VersionInfo(own.type_, own.major_, std::uint8_t(own.minor_ + 1)), network::VHPI_VERSION_MISMATCH},
        {own, network::VHPI_VERSION_INFO_INTERNAL},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.offered);
        TestClient client;
        // With false the test client leaves the version exchange to the test, which can then offer
        // a record other than own_version_.
        client.connect(port(), false);
        ASSERT_TRUE(pumpUntil([&] { return client.has(udpeer::ID_NOTICE_CONNECTION_ACCEPTED); },
                              [&] { client.pump(); }));
        udpeer::BitStream record;
        record.write(std::uint8_t(network::VHPI_VERSION_INFO_INTERNAL));
        c.offered.writeToBitstream(record);
        client.peer.send(record.getData(), record.getNumberOfBytesUsed(), udpeer::Priority::MEDIUM,
                         udpeer::Reliability::RELIABLE_ORDERED, 0, client.serverAddress(), false);
        ASSERT_TRUE(pumpUntil([&] { return client.has(c.answer); }, [&] { client.pump(); }));
        // Every answer carries the server's own record.
        for (std::size_t i = 0; i < client.ids.size(); ++i)
            if (client.ids[i] == c.answer)
            {
                udpeer::BitStream answer(client.packets[i].data(), client.packets[i].size(), false);
                // Skips the packet id, since the version record starts at the second byte.
                answer.ignoreBytes(1);
                VersionInfo server;
                ASSERT_TRUE(server.readFromBitstream(answer));
                EXPECT_EQ(server, own_version_);
            }
        if (c.answer == network::VHPI_VERSION_INFO_INTERNAL)
        {
            // An accepted client has to confirm with this single byte; the test then waits for the
            // level, the first command of the join stream.
            const std::uint8_t ack = network::VHPI_VERSION_ACK;
            client.peer.send(&ack, 1, udpeer::Priority::MEDIUM, udpeer::Reliability::RELIABLE_ORDERED, 0,
                             client.serverAddress(), false);
            EXPECT_TRUE(
                pumpUntil([&] { return client.has(network::TPI_LOAD_LEVEL); }, [&] { client.pump(); }));
            EXPECT_EQ(pm().getPlayers().size(), 1u);
        }
        else
        {
            EXPECT_TRUE(pumpUntil([&] { return client.has(udpeer::ID_NOTICE_DISCONNECTION); },
                                  [&] { client.pump(); }));
            EXPECT_TRUE(pm().getPlayers().empty());
        }
    }
}

// Bots take player places without connections, so the peer, which admits
// one connection more than the limit, can still let a client in that the
// server has no place for: the client must be told the server is full.
TEST_F(NetworkServerTest, ClientOverThePlayerLimitIsToldTheServerIsFull)
{
    pm().loadMap("arena", "ServerTest");
    TestClient a, b, c, d;
    ASSERT_TRUE(join(a));
    ASSERT_TRUE(join(b));
    // The limit set by the fixture is four. With a, b and this address three places are taken, and
    // c takes the last one while the peer counts only three connections, so it still admits d.
    ASSERT_TRUE(pm().addPlayer(udpeer::SystemAddress(0x0100007F, 50001))) << "a bot's place";
    ASSERT_TRUE(join(c));
    ASSERT_EQ(pm().getPlayers().size(), 4u);

    // join would not do here, as the player count stays at four and its wait could only time out.
    d.connect(port(), true);
    EXPECT_TRUE(
        pumpUntil([&] { return d.has(udpeer::ID_NOTICE_NO_FREE_INCOMING_CONNECTIONS); }, [&] { d.pump(); }));
    // The refusal ends the attempt: d has no connection that could carry
    // anything later. What the server did meanwhile is in its own state.
    EXPECT_FALSE(d.has(udpeer::ID_NOTICE_DISCONNECTION));
    EXPECT_FALSE(d.has(network::TPI_LOAD_LEVEL));
    EXPECT_TRUE(log_.contains("Rejecting player because server is full."));
    EXPECT_EQ(pm().getPlayers().size(), 4u);
    // a, b and c remain; d's connection must not linger after the refusal.
    EXPECT_EQ(server_->getInterface()->numberOfConnections(), 3u);
}

// The integrated server keeps the graphed console variables in
// "console_server.txt" of the working directory when it ends, as the client
// keeps its own; a server that was not asked to (the dedicated one) leaves
// no such file.
TEST_F(NetworkServerTest, StoresTheGraphedVariablesInConsoleServerTxtWhenAskedToWhenItEnds)
{
    float graphed = 1.0f;
    RegisteredFpGroup variables;
    Console::instance().addVariable("net_test.graphed", &graphed, variables);
    Console::instance().executeCommand("plot net_test.graphed");
    // The loop replaces the fixture's server, so its observer is removed while that server still
    // exists.
    observers_.deregisterAll();
    // false comes first on purpose: the file written in the true round would still be there and
    // make the check for a missing file fail.
    for (const bool stores : {false, true})
    {
        server_ = std::make_unique<NetworkServer>();
        server_->setStoresConsoleState(stores);
        // The file is written when the server ends, so the server must be gone before the file is
        // opened.
        server_.reset();
        std::ifstream in(NetworkServer::CONSOLE_STATE_FILE);
        EXPECT_EQ(bool(in), stores);
        if (!in)
            continue;
        std::stringstream text;
        text << in.rdbuf();
        // Each name is followed by a blank, including the last one.
        EXPECT_EQ(text.str(), "net_test.graphed ");
    }
    // Watcher and console outlive this test while graphed is a local variable, so both entries
    // must go before it does.
    VariableWatcher::instance().remove("net_test.graphed");
    variables.deregisterAll();
    std::filesystem::remove(NetworkServer::CONSOLE_STATE_FILE);
}
