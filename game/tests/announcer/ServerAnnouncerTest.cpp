#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Exception.h"
#include "logic/GameLogicServer.h"
#include "GlobalParameters.h"
#include "LogCapture.h"
#include "replication/PuppetMasterServer.h"
#include "Scheduler.h"
#include "rules/ServerAnnouncer.h"
#include "dyn_class_loading/ClassLoader.h"
#include "network/CommandFactory.h"
#include "network/GamePacketIds.h"
#include "network/ServerToClientCommands.h"
#include "udpeer/Packet.h"
#include "udpeer/Peer.h"
#include "PhysicsTestParameters.h"

namespace
{

const char* const MESSAGES = "server.announcer.messages";

class AnnouncerTestLogic : public GameLogicServer
{
public:
    void createMatchEvents() override {}
    void sendStatistics(network::ranking::Statistics*) override {}
};

void setServerParameters()
{
    setPhysicsTestParameters();
    GlobalParameters& p = GlobalParameters::instance();
    p.set<unsigned>("server.settings.max_connections", 4);
    p.set<std::string>("server.settings.name", "announcer test");
    p.set<unsigned>("server.network.max_input_deque_size", 10);
    p.set<std::string>("server.puppet_master.rcon_passwd", "");
    static const bool registered = [] {
        dyn_class_loading::ClassLoader<GameLogicServer>::instance().registerClass(
            "GameLogicServerAnnouncerTest", [] { return new AnnouncerTestLogic(); });
        return true;
    }();
    (void)registered;
}

// A player's connection: a bare peer that keeps the chat lines it is sent,
// with the scheduler time they arrived at.
struct Client
{
    Client() { peer.startup(1, 0); }
    void pump(double now)
    {
        while (udpeer::Packet* p = peer.receive())
        {
            if (p->length > 0 && p->data[0] == network::TPI_STRING_MESSAGE_CMD)
            {
                auto command = network::createServerCommand(p->data[0], *p, peer);
                if (auto* message = dynamic_cast<network::StringMessageCmd*>(command.get());
                    message && message->getType() == network::SMT_CHAT)
                    lines.emplace_back(now, message->getText());
            }
            peer.deallocatePacket(p);
        }
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& line : lines)
            out.push_back(line.second);
        return out;
    }

    udpeer::Peer peer;
    std::vector<std::pair<double, std::string>> lines;
};

class ServerAnnouncerTest : public ::testing::Test
{
protected:
    ServerAnnouncerTest()
    {
        setServerParameters();
        server_peer_.setMaximumIncomingConnections(4);
        server_peer_.startup(4, 0);
        try
        {
            pm_ = std::make_unique<PuppetMasterServer>(&server_peer_);
            pm_->loadMap("field", "AnnouncerTest");
        }
        catch (const Exception& e)
        {
            ADD_FAILURE() << e.getMessage();
        }
    }
    ~ServerAnnouncerTest() override
    {
        announcer_.reset();
        if (pm_)
            pm_->clearLevel();
    }

    void setMessages(const std::vector<std::string>& entries)
    {
        GlobalParameters::instance().set<std::vector<std::string>>(MESSAGES, entries);
    }

    // Joins the client as a player; returns its address on the server.
    udpeer::SystemAddress join(Client& client)
    {
        clients_.push_back(&client);
        client.peer.connect("127.0.0.1", server_peer_.getInternalAddress().port);
        udpeer::SystemAddress joined = udpeer::UNASSIGNED;
        for (int i = 0; i < 3000 && joined == udpeer::UNASSIGNED; ++i)
        {
            while (udpeer::Packet* p = server_peer_.receive())
            {
                if (p->data[0] == udpeer::ID_NOTICE_NEW_INCOMING_CONNECTION)
                {
                    joined = p->systemAddress;
                    EXPECT_TRUE(pm_->addPlayer(joined));
                }
                server_peer_.deallocatePacket(p);
            }
            client.pump(now_);
            std::this_thread::yield();
        }
        EXPECT_NE(joined, udpeer::UNASSIGNED);
        deliver();
        return joined;
    }
    // Lets what the server sent reach the clients.
    void deliver()
    {
        for (int i = 0; i < 20; ++i)
        {
            while (udpeer::Packet* p = server_peer_.receive())
                server_peer_.deallocatePacket(p);
            for (Client* c : clients_)
                c->pump(now_);
            std::this_thread::yield();
        }
    }
    // Real time in quarter seconds; the game's clock moves by game_dt in
    // each, as a host's frames capped to a minimum rate give it.
    void advance(double seconds, float game_dt = 0.25f)
    {
        for (double t = 0; t + 0.125 < seconds; t += 0.25)
        {
            now_ += 0.25;
            Scheduler::instance().update(game_dt, 0.25f);
            deliver();
        }
    }

    LogCapture log_;
    udpeer::Peer server_peer_;
    std::unique_ptr<PuppetMasterServer> pm_;
    std::unique_ptr<ServerAnnouncer> announcer_;
    std::vector<Client*> clients_;
    double now_ = 0.0;
};

using Lines = std::vector<std::pair<double, std::string>>;

} // namespace

// Runs first: later tests store the parameter in this process.
TEST_F(ServerAnnouncerTest, WithoutAMessageListTheAnnouncerStaysSilent)
{
    if (GlobalParameters::instance().findCacheOfKey(MESSAGES) !=
        GlobalParameters::instance().getCaches().end())
        GTEST_SKIP() << "the list was stored by an earlier test of this process";
    announcer_ = std::make_unique<ServerAnnouncer>(pm_.get());
    // The parameter store's own text names the key.
    const std::string text = log_.text();
    const std::size_t at = text.find("Announcer disabled: ");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find("server.announcer.messages", at), std::string::npos) << text;
    EXPECT_FALSE(log_.contains("ERROR"));
    Client client;
    join(client);
    advance(5);
    EXPECT_TRUE(client.lines.empty());
}

TEST_F(ServerAnnouncerTest, EachPlayerGetsTheSeriesFromItsJoinOnAndRoundAgain)
{
    setMessages({"Welcome", "10", "Have fun", "20"});
    announcer_ = std::make_unique<ServerAnnouncer>(pm_.get());
    Client first, second;
    join(first);
    advance(5);
    join(second);
    advance(31);

    // An event runs in the first update after its delay has passed.
    EXPECT_EQ(first.lines, (Lines{{0.0, "Welcome"}, {10.25, "Have fun"}, {30.5, "Welcome"}}));
    EXPECT_EQ(second.lines, (Lines{{5.0, "Welcome"}, {15.25, "Have fun"}, {35.5, "Welcome"}}));
}

// A server hosted inside a client runs its tasks on real time, so the series
// of a player who joins there keeps the wall clock's pace even when the
// host's slow frames give the game's clock less. A player joining on the
// game's clock (the dedicated server, whose two clocks are one) gets the
// delays in game time.
TEST_F(ServerAnnouncerTest, EachSeriesKeepsTheClockItsJoinRanOn)
{
    setMessages({"Welcome to this server!", "60", "Play fair and have fun.", "240"});
    struct Case
    {
        const char* what;
        bool real_time;
        double second_line_at; // real seconds after the join
    };
    for (const Case& c : {Case{"hosted, real time", true, 60.25}, Case{"game time", false, 300.25}})
    {
        SCOPED_TRACE(c.what);
        announcer_ = std::make_unique<ServerAnnouncer>(pm_.get());
        Client client;
        udpeer::SystemAddress address;
        {
            std::optional<Scheduler::RealTimeScope> real_time;
            if (c.real_time)
                real_time.emplace();
            address = join(client);
        }
        const double joined = now_;
        // Frames of a quarter second whose game time is capped at a twentieth.
        advance(c.second_line_at + 0.5, 0.05f);
        ASSERT_EQ(client.texts(),
                  (std::vector<std::string>{"Welcome to this server!", "Play fair and have fun."}));
        EXPECT_EQ(client.lines[0].first, joined);
        EXPECT_NEAR(client.lines[1].first - joined, c.second_line_at, 0.3);
        announcer_.reset();
        pm_->removePlayer(address);
        clients_.clear();
    }
}

TEST_F(ServerAnnouncerTest, ZeroDelaysSendTheNextLineInTheNextUpdate)
{
    setMessages({"Rules:", "0", "no camping", "5"});
    announcer_ = std::make_unique<ServerAnnouncer>(pm_.get());
    Client client;
    join(client);
    advance(5.5);
    EXPECT_EQ(client.lines, (Lines{{0.0, "Rules:"}, {0.25, "no camping"}, {5.5, "Rules:"}}));
}

TEST_F(ServerAnnouncerTest, ASeriesEndsWithItsPlayerAndStartsOverOnRejoin)
{
    setMessages({"Welcome", "10", "Have fun", "20"});
    announcer_ = std::make_unique<ServerAnnouncer>(pm_.get());
    Client client;
    const udpeer::SystemAddress address = join(client);
    advance(4);

    // Rejoining from the same address before the pending send: one series,
    // started over; the old pending send is dropped.
    ASSERT_TRUE(pm_->addPlayer(address));
    deliver();
    advance(11);
    EXPECT_EQ(client.texts(), (std::vector<std::string>{"Welcome", "Welcome", "Have fun"}));
    EXPECT_EQ(client.lines[2].first, 14.25);
    EXPECT_EQ(announcer_->getNumSeries(), 1u);

    // Gone: the next due send finds no player and ends the series.
    pm_->removePlayer(address);
    advance(21);
    EXPECT_EQ(client.lines.size(), 3u);
    EXPECT_EQ(announcer_->getNumSeries(), 0u);
}

TEST_F(ServerAnnouncerTest, MalformedListsAreReportedAndSendNothing)
{
    struct Case
    {
        std::vector<std::string> entries;
        std::string logged;
    };
    const Case cases[] = {
        {{"Welcome", "10", "Have fun"}, "ERROR : Announcer disabled: Bad message format\n"},
        {{"Welcome", "ten"},
         "ERROR : Announcer disabled: Bad message format: the delay \"ten\" after \"Welcome\" is not a whole "
         "number of seconds\n"},
        {{"Welcome", "10", "Have fun", "-5"}, "the delay \"-5\" after \"Have fun\""},
        {{"Welcome", "1.5"}, "the delay \"1.5\""},
        {{"Welcome", "10s"}, "the delay \"10s\""},
        {{"Welcome", "4294967296"}, "the delay \"4294967296\""},
        {{"Welcome", "0", "Have fun", "0"},
         "ERROR : Announcer disabled: Bad message format: every delay is 0, so the messages would repeat "
         "without a pause\n"},
    };
    Client client;
    const udpeer::SystemAddress address = join(client);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.logged);
        log_.clear();
        setMessages(c.entries);
        ServerAnnouncer announcer(pm_.get());
        EXPECT_TRUE(log_.contains(c.logged)) << log_.text();
        EXPECT_TRUE(announcer.getMessages().empty());
        ASSERT_TRUE(pm_->addPlayer(address));
        advance(2);
    }
    EXPECT_TRUE(client.lines.empty());
}

TEST_F(ServerAnnouncerTest, PendingSendsEndWithTheAnnouncerOrItsServer)
{
    setMessages({"Welcome", "1"});
    announcer_ = std::make_unique<ServerAnnouncer>(pm_.get());
    Client client;
    join(client);
    announcer_.reset();
    advance(3);
    EXPECT_EQ(client.texts(), std::vector<std::string>{"Welcome"});

    // A server that goes first leaves the announcer's pending sends harmless.
    announcer_ = std::make_unique<ServerAnnouncer>(pm_.get());
    Client second;
    join(second);
    EXPECT_EQ(announcer_->getNumSeries(), 1u);
    pm_->clearLevel();
    pm_.reset();
    advance(3);
    EXPECT_EQ(announcer_->getNumSeries(), 0u);
}

TEST_F(ServerAnnouncerTest, TheShippedSettingsHoldAWellFormedList)
{
    const char* source = std::getenv("OMBREL_SOURCE_DIR");
    if (!source)
        GTEST_SKIP() << "OMBREL_SOURCE_DIR is not set";
    ASSERT_TRUE(GlobalParameters::instance().loadParameters(std::string(source) + "/config_server.xml"));
    setServerParameters();
    ServerAnnouncer announcer(pm_.get());
    EXPECT_FALSE(log_.contains("Announcer disabled")) << log_.text();
    EXPECT_FALSE(announcer.getMessages().empty());
}
