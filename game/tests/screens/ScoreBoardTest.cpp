#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <CEGUI/CEGUI.h>
#include <gtest/gtest.h>

#include "Color.h"
#include "LogCapture.h"
#include "network/ServerToClientCommands.h"
#include "replication/PuppetMasterClient.h"
#include "screens/InGameScreens.h"
#include "players/RemotePlayer.h"
#include "Scheduler.h"
#include "ScreensTestSupport.h"
#include "screens/GUIScore.h"
#include "screens/GUIScoreSoccer.h"
#include "rules/Team.h"

namespace
{
using namespace screens_test;
using Rows = std::vector<std::vector<std::string>>;

// The board shows what the commands changed from the next frame on: the
// readers run one first.
class ScoreBoardTest : public ScreensTest
{
protected:
    CEGUI::MultiColumnList& list(const std::string& name)
    {
        Scheduler::instance().update(0.0f);
        return *static_cast<CEGUI::MultiColumnList*>(widget(task.root, "gamescore/window/" + name));
    }
    std::string text(const std::string& name)
    {
        Scheduler::instance().update(0.0f);
        return widget(task.root, "gamescore/window/" + name)->getText().c_str();
    }
    bool shown(const std::string& name) { return widget(task.root, "gamescore/window/" + name)->isVisible(); }
};

// Team deathmatch: each team's players by score, highest first, with the
// score's sign, the sum of the upgrade levels, kills, deaths and latency in
// milliseconds; players without a tank are marked; the local player's row is
// the one highlighted; spectators have a list of their own.
TEST_F(ScoreBoardTest, TeamRowsAreSortedByScoreWithTheirNumbersAndTheOwnRowHighlighted)
{
    load("TeamDeathmatch");
    addRemote(ALICE, "Alice");
    addRemote(BOB, "Bob");
    client->addPlayer(udpeer::SystemAddress(0x0400007F, 5003));
    client->handleStringMessage(network::SMT_PLAYER_NAME, "Watcher", udpeer::SystemAddress(0x0400007F, 5003));
    assign(LOCAL, 0);
    assign(ALICE, 0);
    assign(BOB, 1);
    score(ALICE, {5, 4, 2, 0, 0, 0, 0, 0});
    score(LOCAL, {std::uint16_t(-3), 1, 6, 0, 0, 0, 0, 0});
    score(BOB, {0, 0, 0, 0, 0, 0, 0, 0});
    PlayerScore* mine = logic->getScore().getPlayerScore(LOCAL);
    mine->setUpgradeLevel(UC_WEAPON, 2);
    mine->setUpgradeLevel(UC_ARMOR, 1);
    mine->setUpgradeLevel(UC_SPEED, 3);
    // The levels are not part of the score command; the latencies that
    // follow show them.
    game_command::Latencies latencies;
    latencies.entries = {{LOCAL, 0.0456f}, {BOB, 0.12f}};
    command(game_command::GSC_LATENCIES, latencies);

    EXPECT_EQ(rowsOf(list("list1")), (Rows{{"Alice     (DEAD)", "5", "0", "4", "2", "0"},
                                           {"Me     (DEAD)", "-3", "6", "1", "6", "45"}}));
    EXPECT_EQ(selectedRows(list("list1")), (std::vector<bool>{false, true}));
    EXPECT_EQ(rowsOf(list("list2")), (Rows{{"Bob     (DEAD)", "0", "0", "0", "0", "120"}}));
    EXPECT_EQ(selectedRows(list("list2")), (std::vector<bool>{false}));
    // Names are never marked dead in the spectator list.
    EXPECT_EQ(rowsOf(list("spectators/list")), (Rows{{"Watcher", "0"}}));
    EXPECT_TRUE(shown("list1"));
    EXPECT_TRUE(shown("list2"));
    EXPECT_FALSE(shown("big_list"));
    EXPECT_EQ(text("teamname1"), "Team team_tdm_a");
    // A new name and a player who leaves show with the next frame.
    client->handleStringMessage(network::SMT_PLAYER_NAME, "Bobby", BOB);
    EXPECT_EQ(rowsOf(list("list2")), (Rows{{"Bobby     (DEAD)", "0", "0", "0", "0", "120"}}));
    client->deletePlayer(BOB);
    EXPECT_EQ(list("list2").getRowCount(), 0u);
    Team red;
    red.setSection("team_tdm_a");
    EXPECT_EQ(GUIScore::colourRect(red), "tl:ffff0000 tr:ffff0000 bl:ffff0000 br:ffff0000");
    EXPECT_EQ(
        std::string(widget(task.root, "gamescore/window/teamname1")->getProperty("TextColours").c_str()),
        "tl:FFFF0000 tr:FFFF0000 bl:FFFF0000 br:FFFF0000");
}

// Team colours as text on the light windows: light colours are darkened with
// their hue kept; the dark enough blue and red stay exact; the deathmatch
// team's near-white, darkened so, was the grey of a disabled text and is
// black.
TEST(TeamTextColourTest, LightColoursAreDarkenedToAReadableShade)
{
    enum Shown
    {
        AS_IS,
        DARKENED,
        BLACK
    };
    struct Case
    {
        Color team;
        Shown shown;
    };
    const Case cases[] = {
        {Color(0.9f, 0.9f, 0.9f), BLACK},    {Color(1.0f, 1.0f, 1.0f), BLACK},
        {Color(0.8f, 0.85f, 0.9f), BLACK},   {Color(0.3f, 0.8f, 0.3f), DARKENED},
        {Color(1.0f, 0.6f, 0.1f), DARKENED}, {Color(0.2f, 0.45f, 1.0f), AS_IS},
        {Color(1.0f, 0.3f, 0.2f), AS_IS},    {Color(0.0f, 0.0f, 0.0f), AS_IS},
        {Color(0.4f, 0.4f, 0.4f), AS_IS},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.team);
        const Color text = GUIScore::readableTextColour(c.team);
        const float luminance = 0.2126f * text.r_ + 0.7152f * text.g_ + 0.0722f * text.b_;
        EXPECT_LE(luminance, GUIScore::MAX_TEXT_LUMINANCE + 1e-5f);
        EXPECT_EQ(text.a_, c.team.a_);
        if (c.shown == AS_IS)
            EXPECT_EQ(text, c.team);
        else if (c.shown == BLACK)
            EXPECT_EQ(text, Color(0.0f, 0.0f, 0.0f, c.team.a_));
        else
        {
            EXPECT_NEAR(luminance, GUIScore::MAX_TEXT_LUMINANCE, 1e-5f);
            // One factor on every channel: the team still reads as its colour.
            const float scale = text.g_ / c.team.g_;
            EXPECT_NEAR(text.r_, c.team.r_ * scale, 1e-5f);
            EXPECT_NEAR(text.b_, c.team.b_ * scale, 1e-5f);
        }
    }
}

TEST_F(ScoreBoardTest, ThreeScoresComeInTheOrderFiveZeroMinusThree)
{
    load("Deathmatch");
    addRemote(ALICE, "Alice");
    addRemote(BOB, "Bob");
    for (const auto& a : {LOCAL, ALICE, BOB})
        assign(a, 0);
    score(ALICE, {std::uint16_t(-3), 0, 0, 0, 0, 0, 0, 0});
    score(BOB, {5, 0, 0, 0, 0, 0, 0, 0});
    std::vector<std::string> order;
    for (const auto& row : rowsOf(list("big_list")))
        order.push_back(row[1]);
    EXPECT_EQ(order, (std::vector<std::string>{"5", "0", "-3"}));
}

// The local player's accuracy (hits of shots) and efficiency (kills of
// kills and deaths), cut to whole percents; a spectator has none.
TEST_F(ScoreBoardTest, PercentagesOfTheLocalPlayer)
{
    struct Case
    {
        std::uint16_t kills, deaths, shots, hits;
        const char* accuracy;
        const char* efficiency;
    };
    const Case cases[] = {
        {0, 0, 0, 0, "0%", "0%"},
        {3, 1, 3, 2, "66%", "75%"},
        {0, 4, 10, 10, "100%", "0%"},
        {1, 2, 7, 1, "14%", "33%"},
    };
    load("TeamDeathmatch");
    assign(LOCAL, 1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.kills) + " " + std::to_string(c.deaths) + " " +
                     std::to_string(c.shots) + " " + std::to_string(c.hits));
        score(LOCAL, {0, c.kills, c.deaths, 0, 0, c.shots, c.hits, 0});
        EXPECT_EQ(text("acc_value"), c.accuracy);
        EXPECT_EQ(text("eff_value"), c.efficiency);
    }
    assign(LOCAL, INVALID_TEAM_ID);
    EXPECT_EQ(text("acc_value"), "-");
    EXPECT_EQ(text("eff_value"), "-");
    EXPECT_EQ(selectedRows(list("spectators/list")), (std::vector<bool>{true}));
}

// One team: the big list only, without team scores. Three teams are not
// something the board can show: it says so and stays as it was.
TEST_F(ScoreBoardTest, OneTeamShowsTheBigListAndThreeTeamsChangeNothing)
{
    load("Deathmatch");
    EXPECT_TRUE(shown("big_list"));
    for (const char* hidden : {"list1", "list2", "teamname2", "label_teamscore1", "label_teamscore2",
                               "text_teamscore1", "text_teamscore2"})
        EXPECT_FALSE(shown(hidden)) << hidden;
    EXPECT_EQ(text("teamname1"), "Team team_deathmatch");

    LogCapture log;
    Team teams[3];
    for (unsigned i = 0; i < 3; ++i)
    {
        teams[i].setId(std::uint8_t(i));
        teams[i].setSection("team_tdm_a");
    }
    screens().getScore()->setTeams({&teams[0], &teams[1], &teams[2]});
    EXPECT_TRUE(log.contains("GUIScore cannot handle Team size: 3\n"));
    EXPECT_TRUE(shown("big_list"));
    EXPECT_FALSE(shown("list1"));
    EXPECT_EQ(text("teamname1"), "Team team_deathmatch");
}

// A board told of one team gets a score with a player in team 1: the row has
// no list to go to and is left out, with a warning.
TEST_F(ScoreBoardTest, APlayerOfATeamWithoutAListIsLeftOut)
{
    load("TeamDeathmatch");
    addRemote(ALICE, "Alice");
    assign(ALICE, 1);
    assign(LOCAL, 0);
    Team only;
    only.setId(0);
    only.setSection("team_tdm_a");
    screens().getScore()->setTeams({&only});
    LogCapture log;
    logic->getScreens()->updateScore(logic->getScore());
    EXPECT_TRUE(log.contains("GUIScore has no list for team 1"));
    EXPECT_EQ(rowsOf(list("big_list")), (Rows{{"Me     (DEAD)", "0", "0", "0", "0", "0"}}));
}

// The in-game screens, counting how often the board is brought up to date.
class CountingScreens : public InGameScreens
{
public:
    using InGameScreens::InGameScreens;
    void updateScore(Score& score) override
    {
        ++updates;
        InGameScreens::updateScore(score);
    }
    unsigned updates = 0;
};

// A hostile server adds 1,000 players and renames the first hundred 5,000
// times a second, 500 commands a frame as the connection hands them over:
// the board is rebuilt at most once a frame whatever arrives, and lists the
// players the client keeps (at most MAX_REMOTE_PLAYERS besides its own) with
// their last names.
TEST_F(ScoreBoardTest, AThousandPlayersAndFiveThousandRenamesASecondRebuildTheBoardAtMostOnceAFrame)
{
    CountingScreens* counting = nullptr;
    GameLogicClientCommon::services().create_screens = [&](PuppetMasterClient* puppet_master, bool soccer) {
        auto made = std::make_unique<CountingScreens>(puppet_master, task.root, soccer);
        counting = made.get();
        return std::unique_ptr<GameScreens>(std::move(made));
    };
    load("Deathmatch");
    ASSERT_NE(counting, nullptr);
    Scheduler::instance().update(0.0f);
    const unsigned before = counting->updates;

    const auto player = [](unsigned i) { return udpeer::SystemAddress(0x0000000Bu + (i << 8), 6000); };
    const unsigned players = 1000;
    const unsigned renames = 5000;
    const unsigned per_frame = 500;
    LogCapture log; // the refusals, which a client without a peer logs each
    unsigned frames = 0;
    for (unsigned k = 0; k < players + renames;)
    {
        for (unsigned end = k + per_frame; k < end && k < players + renames; ++k)
        {
            if (k < players)
                client->addPlayer(player(k));
            else
                client->handleStringMessage(network::SMT_PLAYER_NAME, "name " + std::to_string(k - players),
                                            player((k - players) % 100));
        }
        const unsigned updates = counting->updates;
        // 100 ms a frame: 5,000 renames a second.
        Scheduler::instance().update(0.1f);
        ++frames;
        EXPECT_LE(counting->updates, updates + 1) << "frame " << frames;
    }
    // The second frame's players were all refused: nothing to show.
    EXPECT_EQ(counting->updates - before, frames - 1);
    Scheduler::instance().update(0.1f);
    EXPECT_EQ(counting->updates - before, frames - 1) << "nothing changed, nothing rebuilt";

    ASSERT_EQ(client->getRemotePlayers().size(), PuppetMasterClient::MAX_REMOTE_PLAYERS);
    EXPECT_EQ(log.count("Protocol error: the server added the player "),
              players - PuppetMasterClient::MAX_REMOTE_PLAYERS);
    const Rows rows = rowsOf(list("spectators/list"));
    ASSERT_EQ(rows.size(), PuppetMasterClient::MAX_REMOTE_PLAYERS + 1);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), std::vector<std::string>{"name 4900", "0"}), 1);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), std::vector<std::string>{"name 4999", "0"}), 1);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), std::vector<std::string>{"Me", "0"}), 1);
}

TEST_F(ScoreBoardTest, ShowScoreShowsTheBoardWhileTheKeyIsHeld)
{
    load("TeamDeathmatch");
    GUIScore& board = *screens().getScore();
    EXPECT_FALSE(board.isVisible());
    actions.press("Show Score");
    EXPECT_TRUE(board.isVisible());
    actions.release("Show Score");
    EXPECT_FALSE(board.isVisible());
    logic = nullptr;
    client.reset();
    EXPECT_EQ(actions.keys.count("Show Score"), 0u);
    EXPECT_FALSE(task.root->isChild("gamescore"));
}

// Soccer: goals, assists, fouls (kills) and decompositions (deaths), sorted
// by goals; no percentages, not even for a spectator.
TEST_F(ScoreBoardTest, SoccerBoardSortsByGoalsAndShowsNoPercentages)
{
    load("Soccer");
    ASSERT_NE(dynamic_cast<GUIScoreSoccer*>(screens().getScore()), nullptr);
    EXPECT_EQ(screens().getUpgrades(), nullptr);
    EXPECT_EQ(screens().getEquipment(), nullptr);
    std::vector<std::string> headers;
    for (unsigned c = 0; c < 6; ++c)
        headers.push_back(list("list1").getHeaderSegmentForColumn(c).getText().c_str());
    EXPECT_EQ(headers, (std::vector<std::string>{"Name", "Goals", "Assists", "Fouls", "Decomp.", "Latency"}));
    addRemote(ALICE, "Alice");
    assign(ALICE, 0);
    assign(LOCAL, 0);
    score(LOCAL, {9, 1, 2, 1, 3, 0, 0, 0});
    score(ALICE, {1, 0, 0, 4, 0, 0, 0, 0});
    EXPECT_EQ(rowsOf(list("list1")), (Rows{{"Alice     (DEAD)", "4", "0", "0", "0", "0"},
                                           {"Me     (DEAD)", "1", "3", "1", "2", "0"}}));
    EXPECT_EQ(selectedRows(list("list1")), (std::vector<bool>{false, true}));
    for (const char* hidden : {"acc_value", "eff_value", "acc_text", "eff_text"})
        EXPECT_FALSE(shown(hidden)) << hidden;
    widget(task.root, "gamescore/window/acc_value")->setText("x");
    assign(LOCAL, INVALID_TEAM_ID);
    EXPECT_EQ(text("acc_value"), "x");
    EXPECT_EQ(rowsOf(list("spectators/list")), (Rows{{"Me", "0"}}));
}

} // namespace
