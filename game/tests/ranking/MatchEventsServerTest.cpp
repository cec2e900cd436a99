#include "RankingTestSupport.h"

#include <gtest/gtest.h>

#include "logic/GameLogicServer.h"
#include "InTemporaryFolder.h"
#include "LogCapture.h"
#include "ranking/MatchEventHandler.h"
#include "ranking/MatchEvents.h"
#include "replication/PuppetMasterServer.h"
#include "ranking/RankingProtocol.h"
#include "RegisteredFpGroup.h"
#include "ranking/StatisticsSoccer.h"
#include "dyn_class_loading/ClassLoader.h"
#include "network/BitstreamEncodings.h"
#include "network/VersionInfo.h"

// The ranking record as the server's replication manager drives it: ranking
// ids from the logon, players and their ranking words, the report at the end
// of a match, and the end-of-match signal whatever the ranking server does.

using namespace ranking_test;
using network::ranking::MatchEvents;
using network::ranking::StatisticsSoccer;
using Seen = std::vector<std::string>;

namespace
{

// Keeps just the parts of a game logic that ranking touches: it makes the record, names it after
// the level and notes the statistics it is given.
class RankedTestLogic : public GameLogicServer
{
public:
    // Does not call the base class, so the level names in these tests are plain labels.
    void loadLevel(const std::string& level_name) override
    {
        createMatchEvents();
        // The cast relies on createMatchEvents having just stored a MatchEvents, so the creation
        // has to come first.
        static_cast<MatchEvents*>(match_events_.get())->setLevelName(level_name);
    }
    void createMatchEvents() override { match_events_ = std::make_unique<MatchEvents>(); }
    // Keeps a line of text instead of the pointer, so nothing here depends on how long the
    // statistics live.
    void sendStatistics(network::ranking::Statistics* statistics) override
    {
        auto* soccer = dynamic_cast<StatisticsSoccer*>(statistics);
        forwarded.push_back(soccer ? "goals " + std::to_string(soccer->getBlueGoals()) : "not soccer");
    }

    // Static because the manager gets its logic from the factory and the tests never hold that
    // object. It outlives a test, so SetUp empties it.
    static inline Seen forwarded;
};

// Lists the events it is handed.
struct EventList : network::ranking::MatchEventHandler
{
    // The time is dropped, because the record of the test logic runs on its own clock and the
    // value would differ between runs.
    bool playerConnected(std::uint32_t, std::uint32_t id, const udpeer::SystemAddress&) override
    {
        seen.push_back("connected " + std::to_string(id));
        return true;
    }
    bool playerLeft(std::uint32_t, std::uint32_t id) override
    {
        seen.push_back("left " + std::to_string(id));
        return true;
    }
    Seen seen;
};

// The parameters sit in a process-wide object, so they have to be set before the manager is made
// and stay set afterwards.
void setServerParameters()
{
    GlobalParameters& p = GlobalParameters::instance();
    for (const auto& [key, value] :
         std::vector<std::pair<const char*, float>>{{"physics.gravity", 9.81f},
                                                    {"physics.fps", 60.0f},
                                                    {"physics.time_scale", 1.0f},
                                                    {"physics.auto_disable_lin_threshold", 0.01f},
                                                    {"physics.auto_disable_ang_threshold", 0.01f},
                                                    {"physics.auto_disable_time", 0.0f},
                                                    {"physics.lin_dampening", 0.0f},
                                                    {"physics.ang_dampening", 0.0f},
                                                    {"physics.water_dampening_factor", 8.0f},
                                                    {"physics.proxy_interpolation_speed_pos", 0.25f},
                                                    {"physics.proxy_interpolation_speed_orientation", 0.25f},
                                                    {"physics.proxy_interpolation_speed_vel", 0.5f},
                                                    {"physics.proxy_interpolation_speed_ang_vel", 0.5f},
                                                    {"physics.proxy_warp_threshold", 9.0f}})
        p.set<float>(key, value);
    p.set<unsigned>("physics.auto_disable_steps", 10);
    p.set<unsigned>("server.settings.max_connections", 4);
    p.set<std::string>("server.settings.name", "ranking test");
    p.set<unsigned>("server.network.max_input_deque_size", 10);
    p.set<std::string>("server.puppet_master.rcon_passwd", "");
    // A static local is initialised once per process, so the class is registered a single time
    // although this function runs for each test.
    static const bool registered = [] {
        dyn_class_loading::ClassLoader<GameLogicServer>::instance().registerClass(
            "GameLogicServerRankedTest", [] { return new RankedTestLogic(); });
        return true;
    }();
    (void)registered;
}

const udpeer::SystemAddress ALICE(0x0100000Au, 5000);
const udpeer::SystemAddress BOB(0x0200000Au, 5001);

class MatchEventsServerTest : public InTemporaryFolder
{
protected:
    void SetUp() override
    {
        // Comes first, so that the public key written below lands in the temporary folder.
        InTemporaryFolder::SetUp();
        own_version_ = VERSION_SERVER;
        keys_.writePublicKey();
        setServerParameters();
        RankedTestLogic::forwarded.clear();
        server_peer_.setMaximumIncomingConnections(4);
        server_peer_.startup(4, 0);
        // The manager is given a pointer to the peer, which therefore has to exist before it and
        // outlive it.
        pm_ = std::make_unique<PuppetMasterServer>(&server_peer_);
        // Counts instead of setting a flag, so that a match ended twice is noticed.
        pm_->addObserver([this] { ++matches_done_; }, PMSE_MATCH_DONE, group_);
    }
    void TearDown() override
    {
        // The level and the manager go while the peer and the temporary folder still exist; the
        // peer is a member and is destroyed later.
        pm_->clearLevel();
        pm_.reset();
        InTemporaryFolder::TearDown();
    }

    // A level whose record names alice (carried over from the level
    // before) and bob, who came and went.
    void playALevel()
    {
        pm_->fireLogonResult(11, 22);
        // The second argument is the end of the registered class name: "GameLogicServer" followed
        // by "RankedTest".
        pm_->loadMap("warmup", "RankedTest");
        ASSERT_TRUE(pm_->addPlayer(ALICE));
        pm_->setPlayerName(ALICE, "alice", 7, 70);
        // The second level gets a new record. Alice is not added again, so her entry in it has to
        // come from the manager.
        pm_->loadMap("arena", "RankedTest");
        ASSERT_TRUE(pm_->addPlayer(BOB));
        pm_->setPlayerName(BOB, "bob", 8, 80);
        pm_->removePlayer(BOB);
    }

    RankingKeys keys_;
    LogCapture log_;
    udpeer::Peer server_peer_;
    std::unique_ptr<PuppetMasterServer> pm_;
    RegisteredFpGroup group_;
    unsigned matches_done_ = 0;
};

} // namespace

// Follows one successful report in both directions: the statistics reach the game logic, and the
// packet holds the ids, the level and the players of the second level.
TEST_F(MatchEventsServerTest, TheReportCarriesTheLevelsPlayersAndEndsTheMatch)
{
    StandInRankingServer server(keys_);
    setRankingServers({"127.0.0.1"}, {server.port()});
    server.onPacket = [&](const udpeer::Packet& p) {
        if (p.data[0] != network::ranking::RPI_MATCH_EVENTS)
            return;
        StatisticsSoccer statistics;
        statistics.setGoals(3, 0);
        udpeer::BitStream answer;
        answer.write(std::uint8_t(network::ranking::RPI_STATISTICS));
        // Zero rejected players, so the statistics follow at once.
        answer.write(std::uint8_t(0));
        statistics.write(answer);
        server.send(bytesOf(answer), p.systemAddress);
    };
    playALevel();
    pm_->transmitStatistics();
    ASSERT_TRUE(stepUntil([&] { return matches_done_ != 0; }, [&] { server.pump(); }));
    // Goes on for a while after the first signal, to give a second one the chance to appear before
    // the count is checked.
    stepUntil([] { return false; }, [&] { server.pump(); }, 30);
    EXPECT_EQ(matches_done_, 1u);
    EXPECT_EQ(RankedTestLogic::forwarded, Seen{"goals 3"});

    const std::vector<Bytes> reports = server.received(network::ranking::RPI_MATCH_EVENTS);
    ASSERT_EQ(reports.size(), 1u);
    udpeer::BitStream body(reports[0].data(), reports[0].size(), true);
    body.ignoreBytes(1);
    MatchEvents record;
    ASSERT_TRUE(record.readEvents(body));
    // The name shows that the record of "arena" was sent and not the one of "warmup".
    EXPECT_EQ(record.getLevelName(), "arena");
    EXPECT_EQ(record.getConnectionInfo(), (std::map<std::uint32_t, std::uint32_t>{{7, 70}, {8, 80}}));
    EventList events;
    EXPECT_TRUE(record.parseAll(events));
    // Bob's connection and departure both stay in the events, and his entry stays in the
    // connection info, although he was gone before the report.
    EXPECT_EQ(events.seen, (Seen{"connected 7", "connected 8", "left 8"}));
    std::uint32_t ids[2] = {};
    // Reads the ids straight from the packet: one byte of packet id is skipped, and the next eight
    // bytes are two words, the 11 and 22 given at the logon.
    udpeer::BitStream head(reports[0].data() + 1, 8, true);
    ASSERT_TRUE(head.read(ids[0]) && head.read(ids[1]));
    EXPECT_EQ(ids[0], 11u);
    EXPECT_EQ(ids[1], 22u);
}

// A failed report must not hold up the server: the end of the match is signalled once, the reason
// is logged and no statistics reach the logic.
TEST_F(MatchEventsServerTest, AFailedReportStillEndsTheMatchOnce)
{
    struct Case
    {
        const char* what;
        bool key_file;
        std::string logged;
    };
    const Case cases[] = {
        {"ranking error", true, "Warning : Stats transmission failed: \"Unknown match\""},
        {"no key file", false, "Warning : Stats transmission failed: "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Both cases share one manager and one log, so the count and the text of the case before
        // have to go.
        matches_done_ = 0;
        log_.clear();
        StandInRankingServer server(keys_);
        setRankingServers({"127.0.0.1"}, {server.port()});
        server.onPacket = [&](const udpeer::Packet& p) {
            if (p.data[0] != network::ranking::RPI_MATCH_EVENTS)
                return;
            udpeer::BitStream answer;
            answer.write(std::uint8_t(network::ranking::RPI_ERROR));
            network::writeCompressedString(answer, "Unknown match");
            server.send(bytesOf(answer), p.systemAddress);
        };
        // Happens after SetUp wrote the key and before the report, which then has to fail for want
        // of it.
        if (!c.key_file)
            std::filesystem::remove("ranking.pub");
        playALevel();
        pm_->transmitStatistics();
        ASSERT_TRUE(stepUntil([&] { return matches_done_ != 0; }, [&] { server.pump(); }));
        stepUntil([] { return false; }, [&] { server.pump(); }, 30);
        EXPECT_EQ(matches_done_, 1u);
        EXPECT_TRUE(log_.contains(c.logged)) << log_.text();
        // The list is not cleared between the cases, so this covers the ones before too.
        EXPECT_TRUE(RankedTestLogic::forwarded.empty());
        keys_.writePublicKey();
    }
}
