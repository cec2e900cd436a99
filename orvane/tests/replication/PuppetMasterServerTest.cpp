#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "Console.h"
#include "Scheduler.h"
#include "ServerTestSupport.h"
#include "network/CommandFactory.h"
#include "network/GamePacketIds.h"
#include "players/FloodProtection.h"
#include "network/ServerToClientCommands.h"

using namespace server_test;
using nettest::pumpUntil;

namespace
{

class PuppetMasterServerTest : public ::testing::Test
{
protected:
    PuppetMasterServerTest()
    {
        setServerParameters(2);
        registerTestClasses();
        server_peer_.setMaximumIncomingConnections(8);
        server_peer_.startup(8, 0);
        server_peer_.setClock([this] { return now_ms_; });
        pm_ = std::make_unique<PuppetMasterServer>(&server_peer_);
    }
    ~PuppetMasterServerTest() override
    {
        pm_->clearLevel();
        pm_.reset();
    }

    void pumpServer()
    {
        while (udpeer::Packet* p = server_peer_.receive())
        {
            if (p->length > 0 && p->data[0] == udpeer::ID_NOTICE_NEW_INCOMING_CONNECTION)
                incoming_.push_back(p->systemAddress);
            server_peer_.deallocatePacket(p);
        }
    }
    // Connects the client and returns its address as the server sees it.
    udpeer::SystemAddress connect(TestClient& client)
    {
        const std::size_t before = incoming_.size();
        client.connect(server_peer_.getInternalAddress().port, false);
        EXPECT_TRUE(pumpUntil([&] { return incoming_.size() > before; },
                              [&] {
                                  pumpServer();
                                  client.pump();
                              }));
        return incoming_.empty() ? udpeer::UNASSIGNED : incoming_.back();
    }
    // Until everything the server sent the clients so far has come.
    void pumpClients(std::initializer_list<TestClient*> clients)
    {
        const auto pumpAll = [&] {
            pumpServer();
            for (TestClient* c : clients)
                c->pump();
        };
        for (TestClient* c : clients)
            EXPECT_TRUE(pumpPastMarkers(server_peer_, *c, pumpAll));
    }
    // Loads the test level and joins the client to it; what that sent the
    // client is forgotten.
    udpeer::SystemAddress joinArena(TestClient& client)
    {
        pm_->loadMap("arena", "ServerTest");
        const udpeer::SystemAddress address = connect(client);
        EXPECT_TRUE(pm_->addPlayer(address));
        pumpClients({&client});
        client.clear();
        return address;
    }
    static std::vector<std::uint8_t> gameIds(const TestClient& client)
    {
        std::vector<std::uint8_t> ids;
        for (std::uint8_t id : client.ids)
            if (id >= network::TPI_CHAT)
                ids.push_back(id);
        return ids;
    }
    // The objects whose core states the client received.
    static std::set<std::uint16_t> coreStateIds(TestClient& client)
    {
        std::set<std::uint16_t> ids;
        for (const auto& state : client.coreStates())
            ids.insert(state->getObjectId());
        return ids;
    }
    std::vector<RigidBody*> bodies() const
    {
        std::vector<RigidBody*> out;
        for (const auto& entry : pm_->getGameState()->getGameObjects())
            out.push_back(dynamic_cast<RigidBody*>(entry.second.get()));
        return out;
    }

    world_test::WorldParameters parameters_;
    world_test::WorldFolder folder_;
    world_test::LogCapture log_;
    std::uint32_t now_ms_ = 1000000;
    udpeer::Peer server_peer_;
    std::unique_ptr<PuppetMasterServer> pm_;
    std::vector<udpeer::SystemAddress> incoming_;
};

} // namespace

TEST_F(PuppetMasterServerTest, WithoutLevelJoinsAreRefusedAndDeparturesStillRemoveTheRecord)
{
    TestClient a;
    const udpeer::SystemAddress address = connect(a);
    EXPECT_FALSE(pm_->addPlayer(address));
    EXPECT_TRUE(log_.contains("Rejecting player because no level is loaded."));
    EXPECT_FALSE(pm_->isPlayerListed(address));

    pm_->loadMap("arena", "ServerTest");
    ASSERT_TRUE(pm_->addPlayer(address));
    pm_->clearLevel();
    ASSERT_EQ(pm_->getGameLogic(), nullptr);
    // A disconnect between levels must neither crash nor keep a ghost record.
    pm_->removePlayer(address);
    EXPECT_FALSE(pm_->isPlayerListed(address));
}

TEST_F(PuppetMasterServerTest, NewcomerGetsLevelThenObjectsThenExistingPlayers)
{
    pm_->loadMap("arena", "ServerTest");
    TestClient a, b;
    const udpeer::SystemAddress address_a = connect(a);
    ASSERT_TRUE(pm_->addPlayer(address_a));
    pm_->setPlayerName(address_a, "Alpha", 1, 2);
    pumpClients({&a});
    a.clear();

    const udpeer::SystemAddress address_b = connect(b);
    ASSERT_TRUE(pm_->addPlayer(address_b));
    pumpClients({&a, &b});

    using namespace network;
    const std::vector<std::uint8_t> expected = {TPI_LOAD_LEVEL, TPI_CREATE_GAME_OBJECT,
                                                TPI_CREATE_GAME_OBJECT, TPI_CREATE_PLAYER,
                                                TPI_STRING_MESSAGE_CMD};
    EXPECT_EQ(gameIds(b), expected);
    // The one create-player command b receives names a, not b itself.
    for (const auto& packet : b.packets)
        if (packet[0] == TPI_CREATE_PLAYER)
        {
            udpeer::BitStream stream(packet.data(), packet.size(), false);
            stream.ignoreBytes(1);
            std::uint32_t binary = 0;
            std::uint16_t port = 0;
            ASSERT_TRUE(stream.read(binary) && stream.read(port));
            EXPECT_EQ(udpeer::SystemAddress(binary, port), address_a);
        }
    // a only hears of the newcomer.
    EXPECT_EQ(gameIds(a), std::vector<std::uint8_t>{TPI_CREATE_PLAYER});
    EXPECT_EQ(pm_->getPlayers().size(), 2u);
}

// The peer admits more connections than the player limit; the client over
// the limit must still hear that the server is full, not just a close.
TEST_F(PuppetMasterServerTest, PlayerOverTheLimitIsRefusedAndToldTheServerIsFull)
{
    pm_->loadMap("arena", "ServerTest");
    TestClient a, b, c;
    ASSERT_TRUE(pm_->addPlayer(connect(a)));
    ASSERT_TRUE(pm_->addPlayer(connect(b)));
    const udpeer::SystemAddress address_c = connect(c);
    EXPECT_FALSE(pm_->addPlayer(address_c));
    EXPECT_TRUE(log_.contains("Rejecting player because server is full."));
    EXPECT_FALSE(pm_->isPlayerListed(address_c));
    EXPECT_TRUE(pumpUntil([&] { return c.has(udpeer::ID_NOTICE_NO_FREE_INCOMING_CONNECTIONS); },
                          [&] {
                              pumpServer();
                              c.pump();
                          }));
    // The refusal ends c's attempt: it has no connection that could carry
    // anything later.
    pumpClients({&a, &b});
    EXPECT_FALSE(c.has(udpeer::ID_NOTICE_DISCONNECTION));
    EXPECT_FALSE(c.has(network::TPI_LOAD_LEVEL));
    EXPECT_EQ(server_peer_.numberOfConnections(), 2u);
}

TEST_F(PuppetMasterServerTest, CoreStatesGoOnlyToReadyPlayersOtherThanTheOwner)
{
    pm_->loadMap("arena", "ServerTest");
    TestClient a, b;
    const udpeer::SystemAddress address_a = connect(a);
    const udpeer::SystemAddress address_b = connect(b);
    ASSERT_TRUE(pm_->addPlayer(address_a));
    ASSERT_TRUE(pm_->addPlayer(address_b));

    std::unique_ptr<RigidBody> body =
        RigidBody::create("crate", "ServerTestTank", pm_->getGameState()->getSimulator(), false);
    body->setOwner(address_a);
    body->setTransform(world_test::translation(20, 10, 0));
    auto* tank = static_cast<Controllable*>(pm_->addGameObject(std::move(body), true));
    pm_->setControllable(address_a, tank);
    for (RigidBody* r : bodies())
        r->setSleeping(false);

    pm_->requestPlayerReady(address_b);
    pumpClients({&a, &b});
    a.clear();
    b.clear();

    std::set<std::uint16_t> crates, everything;
    for (RigidBody* r : bodies())
    {
        everything.insert(r->getId());
        if (r != tank)
            crates.insert(r->getId());
    }
    // The states are unreliable and the transport may drop some on a busy
    // machine, so the stream runs until a has had every body it should;
    // what must never arrive is checked across the whole stream.
    auto stream = [&] {
        pm_->sendGameState();
        pumpServer();
        a.pump();
        b.pump();
    };
    ASSERT_TRUE(pumpUntil([&] { return coreStateIds(a) == crates; }, stream));
    pumpClients({&a, &b});
    EXPECT_EQ(coreStateIds(a), crates) << "the crates, never a's own tank";
    EXPECT_TRUE(coreStateIds(b).empty()) << "b has not answered its ready request";

    pm_->onPlayerReady(address_b);
    pm_->onPlayerReady(address_b);
    EXPECT_TRUE(log_.contains("Received player ready for already ready player"));
    EXPECT_EQ(pm_->getPlayer(address_b)->getPendingReadies(), 0u);

    a.clear();
    EXPECT_TRUE(
        pumpUntil([&] { return coreStateIds(b) == everything && coreStateIds(a) == crates; }, stream));
    pumpClients({&a, &b});
    EXPECT_EQ(coreStateIds(a), crates);
    EXPECT_EQ(coreStateIds(b), everything);
}

// A bots-only server, or one whose players are still loading, writes no
// core state; a parked body keeps its pace all the same, so the player who
// becomes ready sees what it would have seen had the states been written.
TEST_F(PuppetMasterServerTest, CoreStatesAreWrittenOnlyWhenAReadyPlayerReceivesThem)
{
    RigidBody::setNetworkClock([this] { return now_ms_; });
    pm_->loadMap("arena", "ServerTest");
    TestClient a, bot;
    const udpeer::SystemAddress address_a = connect(a);
    const udpeer::SystemAddress address_bot = connect(bot);
    ASSERT_TRUE(pm_->addPlayer(address_bot));
    static int bot_stand_in = 0;
    pm_->getPlayer(address_bot)
        ->setAiPlayer(
            ServerPlayer::AiPlayerPtr(reinterpret_cast<AIPlayer*>(&bot_stand_in), [](AIPlayer*) {}));

    std::unique_ptr<RigidBody> body =
        RigidBody::create("crate", "ServerTestTank", pm_->getGameState()->getSimulator(), false);
    body->setOwner(address_bot);
    body->setTransform(world_test::translation(20, 10, 0));
    auto* tank = static_cast<TestTank*>(pm_->addGameObject(std::move(body), true));
    for (RigidBody* r : bodies())
        r->setSleeping(false);
    const auto writesDuring = [&](const std::function<void()>& passes) {
        const unsigned before = TestTank::core_state_writes;
        passes();
        return TestTank::core_state_writes - before;
    };

    // The bot alone, then a player with a ready request unanswered.
    EXPECT_EQ(writesDuring([&] { pm_->sendGameState(); }), 0u);
    ASSERT_TRUE(pm_->addPlayer(address_a));
    pm_->requestPlayerReady(address_a);
    pumpClients({&a});
    a.clear();
    tank->parked = true;
    EXPECT_EQ(writesDuring([&] {
                  for (int i = 0; i < 3; ++i)
                  {
                      pm_->sendGameState();
                      now_ms_ += 300;
                  }
              }),
              0u);
    pumpClients({&a, &bot});
    EXPECT_TRUE(coreStateIds(a).empty());
    EXPECT_TRUE(bot.coreStates().empty());

    // Ready at 900 ms after the parked tank's last pass: it waits the rest
    // of its interval, as it did when the states were written for nobody.
    pm_->onPlayerReady(address_a);
    EXPECT_EQ(writesDuring([&] { pm_->sendGameState(); }), 0u);
    pumpClients({&a});
    EXPECT_EQ(coreStateIds(a).count(tank->getId()), 0u);

    std::set<std::uint16_t> everything;
    for (RigidBody* r : bodies())
        everything.insert(r->getId());
    EXPECT_TRUE(pumpUntil([&] { return coreStateIds(a) == everything; },
                          [&] {
                              now_ms_ += 1000;
                              EXPECT_EQ(writesDuring([&] { pm_->sendGameState(); }), 1u);
                              pumpServer();
                              a.pump();
                          }));
    pm_->getPlayer(address_bot)->setAiPlayer(nullptr);
    RigidBody::setNetworkClock(nullptr);
}

TEST_F(PuppetMasterServerTest, BodyFallingAsleepSendsOneReliableFullStateThenNothing)
{
    pm_->loadMap("arena", "ServerTest");
    TestClient a;
    ASSERT_TRUE(pm_->addPlayer(connect(a)));
    std::vector<RigidBody*> crates = bodies();
    ASSERT_EQ(crates.size(), 2u);
    for (RigidBody* r : crates)
        r->setSleeping(false);
    pm_->frameMove(1.0f / 60.0f);
    pumpClients({&a});
    a.clear();

    crates[0]->setSleeping(true);
    pm_->frameMove(1.0f / 60.0f);
    pm_->frameMove(1.0f / 60.0f);
    pm_->sendGameState();
    pm_->sendGameState();
    pumpClients({&a});

    EXPECT_EQ(a.count(network::TPI_SET_GAME_OBJECT_STATE_BOTH), 1u);
    EXPECT_EQ(a.count(network::TPI_SET_GAME_OBJECT_STATE_CORE), 2u) << "only the crate still awake, twice";
}

TEST_F(PuppetMasterServerTest, ScheduledObjectsAreDeletedAndAnnounced)
{
    pm_->loadMap("arena", "ServerTest");
    TestClient a;
    ASSERT_TRUE(pm_->addPlayer(connect(a)));
    pumpClients({&a});
    a.clear();
    bodies()[0]->scheduleForDeletion();
    pm_->frameMove(1.0f / 60.0f);
    pumpClients({&a});
    EXPECT_EQ(pm_->getGameState()->getGameObjects().size(), 1u);
    EXPECT_EQ(a.count(network::TPI_DELETE_GAME_OBJECT), 1u);
}

// A body whose lifetime runs out or whose activation points are used up is
// replaced by its parts; one that has none is only deleted, and only an
// activation without parts is a fault of the data worth a warning.
TEST_F(PuppetMasterServerTest, BodiesWithoutPartsAreOnlyDeletedWhenTheyExpireOrBreak)
{
    struct Case
    {
        const char* model;
        bool expires; // else broken by activation points
        bool warned;
    };
    for (const Case& c : {Case{"timed", true, false}, Case{"breakable", false, true}})
    {
        pm_->loadMap("arena", "ServerTest");
        TestClient a;
        ASSERT_TRUE(pm_->addPlayer(connect(a)));
        std::unique_ptr<RigidBody> created =
            RigidBody::create(c.model, "RigidBody", pm_->getGameState()->getSimulator(), false);
        created->setTransform(world_test::translation(0.0f, 10.0f, 0.0f));
        RigidBody* body = static_cast<RigidBody*>(pm_->addGameObject(std::move(created), true));
        const std::size_t before = pm_->getGameState()->getGameObjects().size();
        pumpClients({&a});
        a.clear();
        log_.clear();

        testing::internal::CaptureStdout();
        if (c.expires)
            Scheduler::instance().update(6.0f);
        else
            body->applyActivationPoints(10, "x");
        pm_->frameMove(1.0f / 60.0f);
        const std::string printed = testing::internal::GetCapturedStdout();
        pumpClients({&a});

        EXPECT_EQ(printed.find("Assertion failed"), std::string::npos) << c.model << ": " << printed;
        EXPECT_EQ(pm_->getGameState()->getGameObjects().size(), before - 1) << c.model;
        EXPECT_EQ(a.count(network::TPI_DELETE_GAME_OBJECT), 1u) << c.model;
        EXPECT_EQ(a.count(network::TPI_REPLACE_GAME_OBJECT), 0u) << c.model;
        EXPECT_EQ(log_.contains("No part models for " + std::string(c.model)), c.warned) << log_.text();
        pm_->clearLevel();
    }
}

TEST_F(PuppetMasterServerTest, ChatIsRelayedOnlyForKnownPlayersWithinTheFloodLimit)
{
    pm_->loadMap("arena", "ServerTest");
    TestClient a, b;
    const udpeer::SystemAddress address_a = connect(a);
    ASSERT_TRUE(pm_->addPlayer(address_a));
    ASSERT_TRUE(pm_->addPlayer(connect(b)));
    pumpClients({&a, &b});
    b.clear();

    // Another address than the players': complaints are logged once per
    // sender address and interval.
    pm_->handleChat(udpeer::SystemAddress(0x0200007F, 1), "from nowhere");
    // A line ending in a truncated sequence read past its end in a client's
    // GUI: what is relayed is valid UTF-8, invalid sequences replaced.
    for (const char* line : {"line 0", "hi\xF0", "\xC3\xA9t\xC3\xA9\xE2\x82", "line 3", "line 4"})
        pm_->handleChat(address_a, line);
    pumpClients({&a, &b});
    std::vector<std::string> relayed;
    for (const auto& packet : b.packets)
        if (packet[0] == network::TPI_STRING_MESSAGE_CMD)
        {
            udpeer::BitStream stream(packet.data(), packet.size(), false);
            network::StringMessageCmd message;
            message.readFromBitstream(stream);
            relayed.push_back(message.getText());
        }
    EXPECT_EQ(relayed, (std::vector<std::string>{"line 0", "hi\xEF\xBF\xBD", "\xC3\xA9t\xC3\xA9\xEF\xBF\xBD",
                                                 "line 3"}));
    EXPECT_FALSE(a.has(network::TPI_STRING_MESSAGE_CMD)) << "the speaker gets no echo";
    EXPECT_TRUE(log_.contains("Dropping chat from unknown player 127.0.0.2:1"));
    EXPECT_TRUE(log_.contains("blocking flooder: "));
}

TEST_F(PuppetMasterServerTest, RenamesCountAgainstTheChatFloodLimit)
{
    pm_->loadMap("arena", "ServerTest");
    TestClient a, b;
    const udpeer::SystemAddress address_a = connect(a);
    ASSERT_TRUE(pm_->addPlayer(address_a));
    ASSERT_TRUE(pm_->addPlayer(connect(b)));
    pm_->setPlayerName(address_a, "Joining", 1, 2); // the name given on joining is free
    pumpClients({&a, &b});
    b.clear();
    for (int i = 0; i < 50; ++i)
        pm_->setPlayerName(address_a, "Name" + std::to_string(i), 1, 2);
    pumpClients({&a, &b});
    EXPECT_EQ(b.count(network::TPI_STRING_MESSAGE_CMD), FloodProtection::MAX_RECENT_MESSAGES);
    EXPECT_EQ(pm_->getPlayer(address_a)->getName(), "Name3");
    // Chat shares the limit.
    pm_->handleChat(address_a, "still here?");
    pumpClients({&a, &b});
    EXPECT_EQ(b.count(network::TPI_STRING_MESSAGE_CMD), FloodProtection::MAX_RECENT_MESSAGES);
}

TEST_F(PuppetMasterServerTest, PlayerNamesAreMadeUnique)
{
    GlobalParameters::instance().set<unsigned>("server.settings.max_connections", 8);
    pm_->loadMap("arena", "ServerTest");
    udpeer::SystemAddress address[4];
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(pm_->addPlayer(address[i] = udpeer::SystemAddress(0x0100007F, std::uint16_t(50000 + i))))
            << "made-up addresses stand for bots here";
    struct Case
    {
        int player;
        std::string requested;
        std::string expected;
    };
    const Case cases[] = {
        {0, "Tank", "Tank"},    {1, "Tank", "Tank (1)"}, {2, "Tank", "Tank (2)"}, {1, "Tx", "Tank (1)"},
        {3, " Tank", "Player"}, {1, "Other", "Other"},   {3, "Tank", "Tank (3)"},
    };
    for (const Case& k : cases)
    {
        pm_->setPlayerName(address[k.player], k.requested, 7, 8);
        EXPECT_EQ(pm_->getPlayer(address[k.player])->getName(), k.expected) << k.requested;
    }
}

TEST_F(PuppetMasterServerTest, RconAuthorizesOnlyTheSenderAndSlowsDownGuessing)
{
    pm_->loadMap("arena", "ServerTest");
    const udpeer::SystemAddress a(0x0100007F, 50001), b(0x0100007F, 50002);
    ASSERT_TRUE(pm_->addPlayer(a));
    ASSERT_TRUE(pm_->addPlayer(b));

    pm_->handleRcon(a, "say hello");
    EXPECT_TRUE(log_.text().find("executed from player") == std::string::npos);

    pm_->handleRcon(a, "passwd sesame");
    EXPECT_TRUE(pm_->getPlayer(a)->isRconAuthorized());
    EXPECT_FALSE(pm_->getPlayer(b)->isRconAuthorized());
    EXPECT_FALSE(log_.contains("sesame")) << "the password is never logged";

    pm_->handleRcon(a, "passwd");
    EXPECT_TRUE(log_.contains("no password specified"));

    // Wrong guesses from one machine lock it out for a while, even with the
    // right password; b shares a's IP address. Complaints about one machine
    // are logged once per interval of the network's bound: the guesses of
    // this interval add nothing to the log; the refusal in the next one does.
    log_.clear();
    for (unsigned i = 0; i < PuppetMasterServer::MAX_RCON_FAILURES; ++i)
        pm_->handleRcon(b, "passwd guess" + std::to_string(i));
    EXPECT_FALSE(log_.contains("rcon authorization failed")) << log_.text();
    now_ms_ += 10000;
    pm_->handleRcon(b, "passwd sesame");
    EXPECT_FALSE(pm_->getPlayer(b)->isRconAuthorized());
    EXPECT_TRUE(log_.contains("too many failed attempts")) << log_.text();
    now_ms_ += PuppetMasterServer::RCON_LOCKOUT_MS;
    pm_->handleRcon(b, "passwd sesame");
    EXPECT_TRUE(pm_->getPlayer(b)->isRconAuthorized());

    // An authorized line is executed and logged with its secrets masked.
    log_.clear();
    pm_->handleRcon(a, "say passwd sesame");
    EXPECT_TRUE(log_.contains("executed from player"));
    EXPECT_FALSE(log_.contains("sesame"));
}

// A machine that goes on guessing, or asking without a password, costs the
// server a bounded number of replies: once it is locked out, one per
// interval; its other refusals a few per interval. The operator on the
// same machine is answered again once the lock-out is over.
TEST_F(PuppetMasterServerTest, ALockedOutRconSenderIsAnsweredAtMostOncePerInterval)
{
    TestClient a;
    const udpeer::SystemAddress address = joinArena(a);
    const auto replies = [&] {
        pumpClients({&a});
        const std::size_t n = a.count(network::TPI_STRING_MESSAGE_CMD);
        a.clear();
        return n;
    };

    for (unsigned i = 0; i < PuppetMasterServer::MAX_RCON_FAILURES; ++i)
        pm_->handleRcon(address, "passwd guess");
    EXPECT_EQ(replies(), PuppetMasterServer::MAX_RCON_FAILURES) << "each wrong password is answered";

    // 25 s of guessing, 100 a second, locked out all the while: one answer
    // per interval that the guesses touch.
    const std::uint32_t interval = PuppetMasterServer::RCON_REPLY_INTERVAL_MS;
    const std::uint32_t start = now_ms_;
    for (int i = 0; i < 2500; ++i)
    {
        pm_->handleRcon(address, "passwd guess");
        now_ms_ += 10;
    }
    EXPECT_EQ(replies(), (now_ms_ - 10 - start) / interval + 1);

    // Refusals of other kinds: a few per interval, then nothing until the next.
    for (const char* line : {"passwd", "say hello"})
    {
        SCOPED_TRACE(line);
        now_ms_ += interval;
        for (int i = 0; i < 200; ++i)
            pm_->handleRcon(address, line);
        EXPECT_EQ(replies(), PuppetMasterServer::MAX_RCON_REFUSAL_REPLIES);
    }

    now_ms_ = start + PuppetMasterServer::RCON_LOCKOUT_MS + 30000;
    pm_->handleRcon(address, "passwd sesame");
    EXPECT_TRUE(pm_->getPlayer(address)->isRconAuthorized());
    EXPECT_EQ(replies(), 1u);
}

TEST_F(PuppetMasterServerTest, EmptyRconSettingAuthorizesNobody)
{
    pm_->loadMap("arena", "ServerTest");
    const udpeer::SystemAddress a(0x0100007F, 50001);
    ASSERT_TRUE(pm_->addPlayer(a));
    GlobalParameters::instance().set<std::string>("server.puppet_master.rcon_passwd", "");
    pm_->handleRcon(a, "passwd x");
    EXPECT_FALSE(pm_->getPlayer(a)->isRconAuthorized());
}

TEST_F(PuppetMasterServerTest, LoadLevelConsoleCommandChecksNameModeAndInstallation)
{
    folder_.model("dummy", "");
    boost::filesystem::create_directories("data/levels/arena");
    std::ofstream("data/levels/arena/objects.xml") << "<level><Properties /></level>";
    struct Case
    {
        std::vector<std::string> args;
        std::string reply;
    };
    const Case cases[] = {
        {{},
         "Usage: loadLevel level [mode]; without a level name it reloads the current level, and none is "
         "loaded.\n"},
        {{"../../etc"}, "Level name ../../etc is not a plain folder name.\n"},
        {{".."}, "Level name .. is not a plain folder name.\n"},
        {{"missing", "ServerTest"}, "Level missing is not installed.\n"},
        {{"arena", "NoSuchMode"}, "Game mode NoSuchMode is unknown.\n"},
        {{"arena", "ServerTest"}, "Loaded level arena"},
        {{}, "Reloaded current level"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pm_->loadLevelCommand(c.args), c.reply);
    EXPECT_EQ(pm_->getLevelName(), "arena");
    EXPECT_EQ(pm_->getGameType(), "ServerTest");
    EXPECT_EQ(pm_->completeLevelName({"ar"}), std::vector<std::string>{"arena"});

    // An unknown mode after the checks leaves the running level alone.
    EXPECT_EQ(pm_->loadLevelCommand({"arena", "Nope"}), "Game mode Nope is unknown.\n");
    EXPECT_EQ(pm_->getLevelName(), "arena");
}

// The players hear of a level only once it has loaded: a load that fails
// half-way sends them a reset and nothing of the level, so that no client
// leaves for a level it cannot have; the next level reaches them whole and
// in order.
TEST_F(PuppetMasterServerTest, ALevelThatFailsToLoadIsNeverAnnouncedToThePlayers)
{
    TestClient a;
    const udpeer::SystemAddress address = joinArena(a);

    for (const char* level : {"broken", "falls_apart"})
    {
        SCOPED_TRACE(level);
        EXPECT_THROW(pm_->loadMap(level, "ServerTest"), Exception);
        EXPECT_TRUE(pm_->getLevelName().empty());
        EXPECT_TRUE(pm_->getGameState()->getGameObjects().empty());
        pumpClients({&a});
        EXPECT_EQ(gameIds(a), std::vector<std::uint8_t>({network::TPI_RESET_GAME}));
        a.clear();
    }

    pm_->loadMap("arena", "ServerTest");
    pumpClients({&a});
    using namespace network;
    const std::vector<std::uint8_t> expected = {TPI_RESET_GAME, TPI_LOAD_LEVEL, TPI_CREATE_GAME_OBJECT,
                                                TPI_CREATE_GAME_OBJECT};
    EXPECT_EQ(gameIds(a), expected);
    EXPECT_TRUE(pm_->isPlayerListed(address));
}

// Name and mode are refused before anything changes; only a failing load
// takes the level being played with it.
TEST_F(PuppetMasterServerTest, FailedLevelLoadLeavesNoLevel)
{
    EXPECT_THROW(pm_->loadMap("broken", "ServerTest"), Exception);
    EXPECT_TRUE(pm_->getLevelName().empty());
    EXPECT_EQ(pm_->getGameLogic(), nullptr);
    EXPECT_THROW(pm_->loadMap("x/../y", "ServerTest"), Exception);
    EXPECT_THROW(pm_->loadMap("arena", "NoSuchMode"), Exception);
    EXPECT_TRUE(pm_->getGameState()->getGameObjects().empty());

    pm_->loadMap("arena", "ServerTest");
    EXPECT_THROW(pm_->loadMap("x/../y", "ServerTest"), Exception);
    EXPECT_THROW(pm_->loadMap("arena", "NoSuchMode"), Exception);
    EXPECT_EQ(pm_->getLevelName(), "arena");
    EXPECT_EQ(pm_->getGameState()->getGameObjects().size(), 2u);
}

// An installed level whose files do not read: the operator is told which
// file and why, and the match being played goes on untouched, its players
// told nothing. A load that fails only after the level was cleared asks for
// the rotation, which loads another level at once.
TEST_F(PuppetMasterServerTest, LoadLevelOfABrokenLevelKeepsTheServerInService)
{
    folder_.model("dummy", "");
    boost::filesystem::create_directories("data/levels/arena");
    std::ofstream("data/levels/arena/objects.xml") << "<level><Properties /></level>";
    TestClient a;
    const udpeer::SystemAddress address = joinArena(a);
    std::set<std::uint16_t> ids;
    for (const auto& entry : pm_->getGameState()->getGameObjects())
        ids.insert(entry.first);

    struct Case
    {
        const char* level;
        const char* file;
        std::string bytes;
        const char* named; // what the reply names
    };
    const Case cases[] = {
        {"garbage_objects", "objects.xml", "\x01\x02 not a level \xff", "garbage_objects/objects.xml"},
        {"empty_objects", "objects.xml", "", "empty_objects/objects.xml"},
        {"no_properties", "objects.xml", "<level />", "Missing top-lvl element"},
        {"cut_terrain", "terrain.hm", std::string("\x1f\x8b\x08\x00", 4), "cut_terrain/terrain.hm"},
        {"garbage_terrain", "terrain.hm", "not a heightfield", "garbage_terrain/terrain.hm"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.level);
        boost::filesystem::create_directories(std::string("data/levels/") + c.level);
        std::ofstream(std::string("data/levels/") + c.level + "/" + c.file, std::ios::binary) << c.bytes;
        const std::string reply = pm_->loadLevelCommand({c.level, "ServerTest"});
        EXPECT_EQ(reply.rfind(std::string("Level ") + c.level + " cannot be loaded: ", 0), 0u) << reply;
        EXPECT_NE(reply.find(c.named), std::string::npos) << reply;
        EXPECT_NE(reply.find("The current level goes on."), std::string::npos) << reply;
        EXPECT_EQ(pm_->getLevelName(), "arena");
        std::set<std::uint16_t> now;
        for (const auto& entry : pm_->getGameState()->getGameObjects())
            now.insert(entry.first);
        EXPECT_EQ(now, ids);
    }
    pumpClients({&a});
    EXPECT_TRUE(gameIds(a).empty()) << "the players are told nothing";

    // Its files read, its load fails: the level is lost, and whoever keeps
    // the server in service (the rotation) is told at once.
    boost::filesystem::create_directories("data/levels/broken");
    std::ofstream("data/levels/broken/objects.xml") << "<level><Properties /></level>";
    std::vector<std::string> lost_with;
    RegisteredFpGroup handles;
    pm_->addObserver(Observable::Callback0([&] {
                         lost_with.push_back(pm_->getLevelName());
                         pm_->loadMap("arena", "ServerTest");
                     }),
                     PMSE_LEVEL_LOST, handles);
    const std::string reply = pm_->loadLevelCommand({"broken", "ServerTest"});
    EXPECT_EQ(reply.rfind("Loading level broken failed: ", 0), 0u) << reply;
    EXPECT_NE(reply.find("level broken is broken"), std::string::npos) << reply;
    const std::string goes_on = "\nThe rotation goes on with arena.\n";
    EXPECT_EQ(reply.substr(reply.size() - goes_on.size()), goes_on) << reply;
    EXPECT_EQ(lost_with, std::vector<std::string>{""});
    EXPECT_EQ(pm_->getLevelName(), "arena");
    pumpClients({&a});
    EXPECT_EQ(a.count(network::TPI_LOAD_LEVEL), 1u) << "only the level that loaded";
    EXPECT_TRUE(pm_->isPlayerListed(address));
    handles.deregisterAll();
}

TEST_F(PuppetMasterServerTest, KickClosesTheConnectionAndDropsTheRecord)
{
    pm_->loadMap("arena", "ServerTest");
    TestClient a;
    const udpeer::SystemAddress address = connect(a);
    ASSERT_TRUE(pm_->addPlayer(address));
    EXPECT_EQ(pm_->kick({"127.0.0.1"}), "Usage: kick IP port (use printConnections)");
    EXPECT_EQ(pm_->kick({"127.0.0.1", "1"}), "127.0.0.1:1 is not connected.\n");
    EXPECT_EQ(pm_->kick({"127.0.0.1", std::to_string(address.port)}), "");
    EXPECT_FALSE(pm_->isPlayerListed(address));
    EXPECT_TRUE(pumpUntil([&] { return a.has(network::TPI_KICK); },
                          [&] {
                              pumpServer();
                              a.pump();
                          }));
}

TEST_F(PuppetMasterServerTest, BotRecordIsNeitherTakenOverNorSentTo)
{
    pm_->loadMap("arena", "ServerTest");
    TestClient a;
    const udpeer::SystemAddress address = connect(a);
    // A bot that made up the very address a real connection has.
    ASSERT_TRUE(pm_->addPlayer(address));
    static int bot_stand_in = 0;
    pm_->getPlayer(address)->setAiPlayer(
        ServerPlayer::AiPlayerPtr(reinterpret_cast<AIPlayer*>(&bot_stand_in), [](AIPlayer*) {}));
    pumpClients({&a});
    a.clear();

    EXPECT_FALSE(pm_->addPlayer(address));
    EXPECT_TRUE(log_.contains("because a bot uses that address"));
    ASSERT_NE(pm_->getPlayer(address), nullptr);
    EXPECT_NE(pm_->getPlayer(address)->getAiPlayer(), nullptr);

    pm_->requestPlayerReady(address);
    pm_->sendStringMessage("to the bot", address);
    pumpClients({&a});
    EXPECT_FALSE(a.has(network::TPI_REQUEST_READY));
    EXPECT_FALSE(a.has(network::TPI_STRING_MESSAGE_CMD));
    pm_->getPlayer(address)->setAiPlayer(nullptr);
}
