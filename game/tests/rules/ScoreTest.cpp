/*
 * Checks the table that ties players, teams and their scores together. Players are keyed by
 * network address and teams by the id at which they were added; assigning a player links one to
 * the other, and the team sizes follow from these links. The score keeps pointers to players and
 * teams that belong to the test, so those have to outlive it. Lookups that find nothing give a
 * null pointer or INVALID_TEAM_ID, and refused assignments are visible only in the log.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GlobalParameters.h"
#include "LogCapture.h"
#include "players/Player.h"
#include "rules/Score.h"
#include "rules/Team.h"

namespace
{

udpeer::SystemAddress address(std::uint32_t host, std::uint16_t port)
{
    return udpeer::SystemAddress(host, port);
}

// A score with two teams and whatever players a test adds.
class ScoreTest : public ::testing::Test
{
protected:
    // Each team's id equals its position in the order of adding, which the lookups by id rely on.
    // The name comes from the parameter "name" under the team's section, so the second team
    // appears in the log as Right.
    ScoreTest()
    {
        GlobalParameters::instance().set<std::string>("team_score_test_a.name", "Left");
        GlobalParameters::instance().set<std::string>("team_score_test_b.name", "Right");
        for (std::uint8_t id = 0; id < 2; ++id)
        {
            teams_[id].setId(id);
            teams_[id].setSection(id == 0 ? "team_score_test_a" : "team_score_test_b");
            score_.addTeam(&teams_[id]);
        }
    }

    // Each player lives in its own allocation, so the returned reference and the pointer held by
    // the score stay valid when the vector grows.
    Player& addPlayer(const udpeer::SystemAddress& at)
    {
        players_.push_back(std::make_unique<Player>(at));
        score_.addPlayer(*players_.back());
        return *players_.back();
    }

    LogCapture log_;
    Team teams_[2];
    std::vector<std::unique_ptr<Player>> players_;
    // Declared after teams_ and players_ and so destroyed before them, while the pointers in its
    // entries are still good.
    Score score_;
};

TEST_F(ScoreTest, AddingAnAddressTwiceKeepsTheFirstEntry)
{
    Player& first = addPlayer(address(0x0100007Fu, 5000));
    EXPECT_TRUE(log_.contains("adding player 127.0.0.1:5000 to score.\n"));
    PlayerScore* entry = score_.getPlayerScore(first.getAddress());
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(&first, entry->getPlayer());
    EXPECT_EQ(nullptr, entry->getTeam());
    entry->setKills(4);

    // A different object with the same address. The existing entry must come back with its 4 kills
    // and still point to the first player; this local one ends with the test.
    Player again(first.getAddress());
    PlayerScore& returned = score_.addPlayer(again);
    EXPECT_EQ(entry, &returned);
    EXPECT_EQ(4, returned.getKills());
    EXPECT_EQ(&first, returned.getPlayer());

    score_.removePlayer(first.getAddress());
    EXPECT_EQ(nullptr, score_.getPlayerScore(first.getAddress()));
    // Removing an address that is already gone is allowed and does nothing.
    score_.removePlayer(first.getAddress());
}

TEST_F(ScoreTest, PlayerScoresComeInAscendingOrderOfAddressThenPort)
{
    // The host is compared first, as an unsigned number: 0x0000000A leads in spite of its port
    // 65535, and 0xFF00000A comes last, where a signed comparison would put it first. The port
    // only orders the two entries of 0x0100007F, 2 before 9.
    const udpeer::SystemAddress added[] = {
        address(0x0300000Au, 1), address(0x0100007Fu, 9),     address(0x0100007Fu, 2),
        address(0xFF00000Au, 0), address(0x0000000Au, 65535),
    };
    for (const udpeer::SystemAddress& at : added)
        addPlayer(at);

    const std::vector<PlayerScore> scores = score_.getPlayerScores();
    std::vector<udpeer::SystemAddress> order;
    for (const PlayerScore& s : scores)
        order.push_back(s.getPlayer()->getAddress());
    const std::vector<udpeer::SystemAddress> expected = {
        address(0x0000000Au, 65535), address(0x0100007Fu, 2), address(0x0100007Fu, 9),
        address(0x0300000Au, 1),     address(0xFF00000Au, 0),
    };
    EXPECT_EQ(expected, order);
}

TEST_F(ScoreTest, TeamOfUnknownOrTeamlessPlayersIsNone)
{
    const Player& player = addPlayer(address(0x0100007Fu, 5000));
    EXPECT_EQ(INVALID_TEAM_ID, score_.getTeamId(player.getAddress()));
    EXPECT_EQ(nullptr, score_.getPlayerTeam(player.getAddress()));
    EXPECT_EQ(INVALID_TEAM_ID, score_.getTeamId(address(0x0100007Fu, 1)));
    EXPECT_EQ(nullptr, score_.getPlayerTeam(address(0x0100007Fu, 1)));
}

TEST_F(ScoreTest, AssignToTeamJoinsLeavesAndRefusesWhatDoesNotExist)
{
    const udpeer::SystemAddress at = addPlayer(address(0x0100007Fu, 5000)).getAddress();

    score_.assignToTeam(at, 1);
    EXPECT_EQ(1, score_.getTeamId(at));
    EXPECT_EQ(&teams_[1], score_.getPlayerTeam(at));
    EXPECT_TRUE(log_.contains("Player 127.0.0.1:5000 was assigned to team Right\n"));

    // One past the last team, as a command from the network may name it.
    log_.clear();
    // With two teams the valid ids are 0 and 1. The refused call leaves the player in team 1 and
    // logs a warning.
    score_.assignToTeam(at, 2);
    EXPECT_EQ(1, score_.getTeamId(at));
    EXPECT_TRUE(log_.contains("Warning : ")) << log_.text();

    // INVALID_TEAM_ID is no error here, unlike 2: it takes the player out of the team.
    score_.assignToTeam(at, INVALID_TEAM_ID);
    EXPECT_EQ(INVALID_TEAM_ID, score_.getTeamId(at));
    EXPECT_TRUE(log_.contains("was assigned to team NONE\n"));

    log_.clear();
    // An unknown address is logged and not added, so team 0 stays empty.
    score_.assignToTeam(address(0x0200007Fu, 1), 0);
    EXPECT_TRUE(log_.contains("assignToTeam called for nonexisting player127.0.0.2:1\n")) << log_.text();
    EXPECT_EQ(0, score_.getNumPlayersInTeam(0));
}

TEST_F(ScoreTest, SmallestTeamIsTheLowestIdWithTheFewestPlayers)
{
    struct Case
    {
        int in_team_0;
        int in_team_1;
        int without_team;
        std::uint8_t expected;
    };
    // A tie goes to the lower id, as 2 against 2 gives 0. Players without a team count for neither
    // side: 1 against 1 with five others is still a tie.
    const Case cases[] = {
        {2, 2, 0, 0}, {3, 1, 0, 1}, {1, 3, 0, 0}, {0, 0, 0, 0}, {1, 1, 5, 0}, {2, 1, 4, 1},
    };
    // Counts on through the cases, so no two players share an address and adding never returns an
    // existing entry.
    std::uint16_t port = 1;
    for (const Case& c : cases)
    {
        Score score;
        score.addTeam(&teams_[0]);
        score.addTeam(&teams_[1]);
        std::vector<std::unique_ptr<Player>> players;
        // Adds the players and then assigns them; for INVALID_TEAM_ID the assignment leaves them
        // without a team.
        auto add = [&](int count, std::uint8_t team) {
            for (int i = 0; i < count; ++i)
            {
                players.push_back(std::make_unique<Player>(address(0x0100007Fu, port++)));
                score.addPlayer(*players.back());
                score.assignToTeam(players.back()->getAddress(), team);
            }
        };
        add(c.in_team_0, 0);
        add(c.in_team_1, 1);
        add(c.without_team, INVALID_TEAM_ID);
        EXPECT_EQ(c.in_team_0, score.getNumPlayersInTeam(0));
        EXPECT_EQ(c.in_team_1, score.getNumPlayersInTeam(1));
        EXPECT_EQ(c.expected, score.getSmallestTeam()) << c.in_team_0 << " vs " << c.in_team_1;
    }

    Score without_teams;
    // The answer is 0 even though no team has that id, so the result alone does not prove that a
    // team exists.
    EXPECT_EQ(0, without_teams.getSmallestTeam());
}

TEST_F(ScoreTest, TeamScoresAreIndexedByTeamId)
{
    EXPECT_EQ(2u, score_.getNumTeams());
    ASSERT_NE(nullptr, score_.getTeamScore(1));
    EXPECT_EQ(&teams_[1], score_.getTeamScore(1)->getTeam());
    EXPECT_EQ(0, score_.getTeamScore(1)->getScore());
    score_.getTeamScore(1)->setScore(-5);
    EXPECT_EQ(-5, score_.getTeamScore(1)->getScore());
    EXPECT_EQ(&teams_[0], score_.getTeam(0));

    EXPECT_EQ(nullptr, score_.getTeamScore(2));
    EXPECT_EQ(nullptr, score_.getTeam(2));
    EXPECT_EQ(nullptr, score_.getTeamScore(INVALID_TEAM_ID));
}

TEST_F(ScoreTest, ResetKeepsEquipmentAndTeams)
{
    const udpeer::SystemAddress at = addPlayer(address(0x0100007Fu, 5000)).getAddress();
    score_.assignToTeam(at, 1);
    // The entry is fetched once and read again after the reset, which therefore has to clear
    // entries in place and not replace them.
    PlayerScore* entry = score_.getPlayerScore(at);
    entry->setScore(12);
    entry->setGoals(2);
    entry->setUpgradeLevel(UC_SPEED, 1);
    entry->setEquipment(ES_SECOND_SKILL, 3);

    score_.resetPlayerScores();
    EXPECT_EQ(0, entry->getScore());
    EXPECT_EQ(0, entry->getGoals());
    EXPECT_EQ(0, entry->getUpgradeLevel(UC_SPEED));
    EXPECT_EQ(3, entry->getEquipment(ES_SECOND_SKILL));
    EXPECT_EQ(1, score_.getTeamId(at));
}

TEST_F(ScoreTest, TimeLeftIsKept)
{
    EXPECT_EQ(0.0f, score_.getTimeLeft());
    // 90.5 is exact in binary, so comparing for equality is sound here.
    score_.setTimeLeft(90.5f);
    EXPECT_EQ(90.5f, score_.getTimeLeft());
}

} // namespace
