/*
 * Plays short matches of two rule sets, free-for-all and team, and checks how kills, deaths and
 * the end of the time limit move scores and pick a winner. A test loads the rules through start(),
 * which seats numbered players with tanks, then calls the logic directly with killTank() or
 * onTimeLimitReached(), or lets simulated time pass. Results are read back from three places: the
 * score objects of the logic, the commands it recorded as sent, and the captured log. Tables of
 * cases call start() again for each row, so expected values are absolute and count from a new
 * match. Where time matters, advance() has to run between a death and the next respawn request.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RulesTestSupport.h"

using namespace rules_test;
using namespace game_command;

namespace
{

// Adds match setup and upgrade levels to the shared fixture; players, tanks, clock and log come
// from the base.
class DeathmatchTest : public RulesFixture
{
protected:
    // Players 1..n in the teams given, each with a tank.
    template<class Mode>
    Mode* start(const std::string& mode, const std::vector<std::uint8_t>& teams)
    {
        // The rules are loaded before the players join, so the joins, team choices and first
        // spawns below go through the new logic.
        Mode* logic = load<Mode>(mode);
        for (unsigned n = 1; n <= teams.size(); ++n)
        {
            join(n);
            // Players are numbered from 1 and the list from 0: with {0, 0, 1}, player 3 gets
            // teams[2], which is team 1. The team is chosen before the tank is requested, because
            // team rules pick the tank model by team.
            chooseTeam(n, teams[n - 1]);
            requestRespawn(n);
        }
        return logic;
    }

    // Writes the levels straight into the score, with no upgrade request and no points spent by
    // the test. The casts keep the low 8 bits, so an argument of 256 would become 0.
    static void setLevels(PlayerScore& score, unsigned weapon, unsigned armor, unsigned speed)
    {
        score.setUpgradeLevel(UC_WEAPON, std::uint8_t(weapon));
        score.setUpgradeLevel(UC_ARMOR, std::uint8_t(armor));
        score.setUpgradeLevel(UC_SPEED, std::uint8_t(speed));
    }
};

} // namespace

TEST_F(DeathmatchTest, AKillScoresTwoPointsAndUpgradePointsByTheLevelDifference)
{
    struct Case
    {
        // Weapon, armor and speed, in the order in which setLevels() takes them.
        unsigned victim_levels[3];
        unsigned killer_levels[3];
        std::uint16_t upgrade_points;
    };
    // The difference is taken between the sums of the three levels. {0, 0, 0} against {1, 0, 1} is
    // 0 - 2 = -2 and earns nothing, while {3, 3, 3} against zeros is 9 and earns the same 4 as a
    // difference of 2.
    const Case cases[] = {
        {{1, 1, 0}, {0, 0, 0}, 4},                            // the victim is 2 levels ahead
        {{1, 0, 0}, {0, 0, 0}, 2},                            // 1 ahead
        {{0, 0, 0}, {0, 0, 0}, 2}, {{0, 0, 0}, {1, 0, 0}, 2}, // 1 behind
        {{0, 0, 0}, {1, 0, 1}, 0},                            // 2 behind
        {{3, 3, 3}, {0, 0, 0}, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "victim " << c.victim_levels[0] << c.victim_levels[1] << c.victim_levels[2]
                     << " killer " << c.killer_levels[0] << c.killer_levels[1] << c.killer_levels[2]);
        Deathmatch* logic = start<Deathmatch>("RecordingDeathmatch", {0, 0});
        // The references belong to the logic of this case, so they are fetched anew after each
        // start().
        PlayerScore& killer = *logic->getScore().getPlayerScore(player(1));
        PlayerScore& victim = *logic->getScore().getPlayerScore(player(2));
        // The levels have to be in place before the kill, since the reward is worked out from them
        // when the tank dies.
        setLevels(victim, c.victim_levels[0], c.victim_levels[1], c.victim_levels[2]);
        setLevels(killer, c.killer_levels[0], c.killer_levels[1], c.killer_levels[2]);

        logic->killTank(KK_SPLASH_CANNON, tankOf(2), player(1));
        EXPECT_EQ(2, killer.getScore());
        EXPECT_EQ(1, killer.getKills());
        EXPECT_EQ(c.upgrade_points, killer.getUpgradePoints());
        // Being killed by an enemy adds a death but takes no point from the victim, unlike a death
        // without killer.
        EXPECT_EQ(0, victim.getScore());
        EXPECT_EQ(1, victim.getDeaths());
        EXPECT_EQ(0, victim.getUpgradePoints());
    }
}

TEST_F(DeathmatchTest, ADeathWithoutKillerCostsAPointAndAnUpgradePointNotBelowZero)
{
    Deathmatch* logic = start<Deathmatch>("RecordingDeathmatch", {0});
    PlayerScore& score = *logic->getScore().getPlayerScore(player(1));
    // One point is there to lose. The first death takes it to 0, and the second finds 0 and must
    // leave it there while the score still drops from -1 to -2.
    score.setUpgradePoints(1);
    // Its own kill is a suicide: no killer.
    logic->killTank(KK_MINE, tankOf(1), player(1));
    EXPECT_EQ(-1, score.getScore());
    EXPECT_EQ(0, score.getUpgradePoints());
    EXPECT_EQ(1, score.getDeaths());
    // The newest kill command names nobody as the killer, although player 1 was passed to
    // killTank(): the logic itself turns a kill of one's own tank into a death without killer.
    Kill kill;
    kill.read(logic->payloads(GSC_KILL).back());
    EXPECT_EQ(udpeer::UNASSIGNED, kill.first);

    // The first death took the tank, so time has to pass and a new one be requested before
    // tankOf(1) can be killed again.
    advance(2.1f);
    requestRespawn(1);
    logic->killTank(KK_NO_ATTACKER, tankOf(1), udpeer::UNASSIGNED);
    EXPECT_EQ(-2, score.getScore());
    EXPECT_EQ(0, score.getUpgradePoints());
}

// A tank that fell off the terrain's edge would fall for ever: it is
// destroyed like a death without killer, leaves no wreck, and respawns.
TEST_F(DeathmatchTest, ATankThatFellOffTheLevelDiesWithoutKillerAndLeavesNoWreck)
{
    // Player 1 does the falling; player 2 is the control, placed outside the level but above the
    // ground.
    Deathmatch* logic = start<Deathmatch>("RecordingDeathmatch", {0, 0});
    advance(2.1f);
    Tank* falling = tankOf(1);
    ASSERT_NE(falling, nullptr);
    ASSERT_NE(tankOf(2), nullptr);
    // The id outlives the tank. After the fall the pointer may no longer be used, so the object is
    // looked up by id, and both a missing object and one waiting for deletion count as gone.
    const std::uint16_t falling_id = falling->getId();
    // Counts the objects with the name of a wrecked hornet, the tank of player 1; each comparison
    // that holds adds 1.
    const auto wrecks = [&] {
        unsigned n = 0;
        for (const auto& entry : pm_->getGameState()->getGameObjects())
            n += entry.second->getName() == "hornet-d";
        return n;
    };

    // Just within the margin below the lowest ground (0 on the test level):
    // still in play.
    falling->setPosition(Vector(64, -9.0f, 64));
    tankOf(2)->setPosition(Vector(-40, 2.0f, 64));
    // A short run in small steps lets the level check happen while the tank is still close to -9.
    advance(0.15f, 0.05f);
    ASSERT_EQ(tankOf(1), falling);
    ASSERT_NE(tankOf(2), nullptr) << "beside the level, not below it";

    // The same x and z at which the other tank survived, so depth alone decides. From -10.5 at 30
    // units per second downwards, 0.3 seconds would carry the tank to about -19.5, and it has to
    // be destroyed on the way.
    falling->setPosition(Vector(-40, -10.5f, 64));
    falling->setLinearVel(Vector(0, -30, 0));
    advance(0.3f, 0.05f);
    EXPECT_EQ(tankOf(1), nullptr);
    EXPECT_TRUE(log_.contains("left the level")) << log_.text();
    const PlayerScore& score = *logic->getScore().getPlayerScore(player(1));
    EXPECT_EQ(1, score.getDeaths());
    EXPECT_EQ(-1, score.getScore());
    Kill kill;
    kill.read(logic->payloads(GSC_KILL).back());
    EXPECT_EQ(udpeer::UNASSIGNED, kill.first);
    EXPECT_EQ(std::uint32_t(KK_NO_ATTACKER), kill.kind);
    EXPECT_EQ(0u, wrecks());
    const GameObject* gone = pm_->getGameState()->getGameObject(falling_id);
    EXPECT_TRUE(!gone || gone->isScheduledForDeletion());

    advance(2.1f);
    requestRespawn(1);
    ASSERT_NE(tankOf(1), nullptr);
    // The lowest ground is at 0, so a height above -1 shows that the new tank starts on the level
    // and not where the old one was lost.
    EXPECT_GT(tankOf(1)->getPosition().y_, -1.0f);
}

// A single highest score wins, whatever its sign; two or more players sharing the highest make a
// draw. A lone player with -2 therefore wins.
TEST_F(DeathmatchTest, TheBestScoreWinsAndATieIsADraw)
{
    struct Case
    {
        std::vector<std::int16_t> scores;
        int winner; // player number, 0 for a draw
    };
    // In {7, 7, 9} the tie at 7 must not survive the later 9, and in {7, 2, 7} the lower score in
    // between must not hide the tie.
    const Case cases[] = {
        {{3, 5}, 2}, {{5, 5}, 0}, {{-2}, 1}, {{-1, -3}, 1}, {{7, 2, 7}, 0}, {{7, 7, 9}, 3}, {{0, 0, -1}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "case with " << c.scores.size() << " players, winner " << c.winner);
        Deathmatch* logic =
            start<Deathmatch>("RecordingDeathmatch", std::vector<std::uint8_t>(c.scores.size(), 0));
        for (unsigned n = 1; n <= c.scores.size(); ++n)
            logic->getScore().getPlayerScore(player(n))->setScore(c.scores[n - 1]);
        // Without this, the draw line of {5, 5} would still be in the log when {-2}, which has a
        // winner, is checked for its absence.
        log_.clear();
        logic->onTimeLimitReached();

        // Stops the test if no result was sent, because back() below needs at least one payload.
        ASSERT_EQ(1u, logic->count(GSC_MATCH_RESULT));
        WinnerPlayer result;
        result.read(logic->payloads(GSC_MATCH_RESULT).back());
        EXPECT_EQ(c.winner ? player(unsigned(c.winner)) : udpeer::UNASSIGNED, result.winner);
        EXPECT_EQ(c.winner == 0, log_.contains("Round draw.\n")) << log_.text();
        EXPECT_EQ(TGS_MATCH_OVER, logic->getState());
        // The number of players differs between cases: {-2} has one and follows {5, 5} with two,
        // so this case's players leave before the next one starts.
        for (unsigned n = 1; n <= c.scores.size(); ++n)
            pm_->removePlayer(player(n));
    }
}

TEST_F(DeathmatchTest, APlayerJoiningAfterTheMatchIsSentItsResultAtOnce)
{
    Deathmatch* logic = start<Deathmatch>("RecordingDeathmatch", {0, 0});
    logic->getScore().getPlayerScore(player(2))->setScore(4);
    logic->onTimeLimitReached();
    join(3);
    join(4);
    // One result went out when the time ran out, and one more for each of the two latecomers.
    ASSERT_EQ(3u, logic->count(GSC_MATCH_RESULT));
    // Walks back from the newest command to the last result. Player 4 joined last, so that result
    // has to be addressed to player 4 alone.
    for (auto it = logic->sent.rbegin(); it != logic->sent.rend(); ++it)
        if (it->type == GSC_MATCH_RESULT)
        {
            EXPECT_EQ(player(4), it->target);
            EXPECT_EQ(unsigned(NCS_SINGLE), it->mode);
            break;
        }
    WinnerPlayer result;
    result.read(logic->payloads(GSC_MATCH_RESULT).back());
    EXPECT_EQ(player(2), result.winner);
    EXPECT_EQ(1u, log_.count(" has won the match.\n")) << "the decision is logged once\n" << log_.text();
    // Nobody spawns while the match is over.
    chooseTeam(3, 0);
    requestRespawn(3);
    // Choosing a team and asking for a tank succeed during play, but here the request has to leave
    // the player without one.
    EXPECT_EQ(nullptr, tankOf(3));
}

// An enemy kill gives the killer's team 1 and the killer 2; a team kill takes 1 from both. A death
// without killer takes 1 from the victim's own team, so with player 3 as the victim team B goes to
// -1.
TEST_F(DeathmatchTest, TeamKillsEnemyKillsAndSuicidesMoveTheTeamScores)
{
    struct Case
    {
        const char* name;
        unsigned victim;
        int killer; // player number, 0 for none
        std::int32_t team_a;
        std::int32_t team_b;
        std::int16_t killer_score;
        std::uint16_t killer_upgrade_points;
    };
    // Players 1 and 2 in team A, 3 in team B.
    const Case cases[] = {
        {"enemy kill", 3, 1, 1, 0, 2, 2},
        {"team kill", 2, 1, -1, 0, -1, 0},
        {"death without killer", 3, 0, 0, -1, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TeamDeathmatch* logic = start<TeamDeathmatch>("RecordingTeamDeathmatch", {0, 0, 1});
        // killTank() needs a tank to work on, so a failed spawn ends the test here.
        ASSERT_NE(nullptr, tankOf(c.victim));
        logic->killTank(KK_MISSILE, tankOf(c.victim),
                        c.killer ? player(unsigned(c.killer)) : udpeer::UNASSIGNED);
        EXPECT_EQ(c.team_a, logic->getScore().getTeamScore(0)->getScore());
        EXPECT_EQ(c.team_b, logic->getScore().getTeamScore(1)->getScore());
        // Without a killer there is no score to look up, and the last two columns of the row are
        // not used.
        if (c.killer)
        {
            const PlayerScore* killer = logic->getScore().getPlayerScore(player(unsigned(c.killer)));
            EXPECT_EQ(c.killer_score, killer->getScore());
            EXPECT_EQ(c.killer_upgrade_points, killer->getUpgradePoints());
        }
        for (unsigned n = 1; n <= 3; ++n)
            pm_->removePlayer(player(n));
    }
}

// Being ahead is not enough, the score has to be above zero: 0 against -1 and -2 against -1 are
// both draws. Free-for-all differs here, as a negative best score wins there.
TEST_F(DeathmatchTest, TheTeamWithTheHigherPositiveScoreWins)
{
    struct Case
    {
        std::int32_t a;
        std::int32_t b;
        // Team number, 255 for a draw.
        std::uint8_t winner;
    };
    const Case cases[] = {{0, -1, 255}, {0, 3, 1}, {3, 3, 255}, {5, 1, 0}, {-2, -1, 255}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.a << " : " << c.b);
        // One player is enough, since the team scores are written directly.
        TeamDeathmatch* logic = start<TeamDeathmatch>("RecordingTeamDeathmatch", {0});
        logic->getScore().getTeamScore(0)->setScore(c.a);
        logic->getScore().getTeamScore(1)->setScore(c.b);
        log_.clear();
        logic->onTimeLimitReached();
        WinnerTeam result;
        result.read(logic->payloads(GSC_MATCH_RESULT).back());
        EXPECT_EQ(c.winner, result.team);
        EXPECT_EQ(c.winner, logic->getWinnerTeam());
        // A latecomer is told the result; the log holds the decision once.
        join(2);
        // The first result went out at the time limit, the second when player 2 joined.
        EXPECT_EQ(2u, logic->count(GSC_MATCH_RESULT));
        EXPECT_EQ(1u, log_.count(c.winner == 255 ? "Round draw.\n"
                                                 : (c.winner ? "Team B has won the match.\n"
                                                             : "Team A has won the match.\n")))
            << log_.text();
        pm_->removePlayer(player(1));
        pm_->removePlayer(player(2));
    }
}

TEST_F(DeathmatchTest, EachTeamDrivesItsOwnTankModel)
{
    TeamDeathmatch* logic = start<TeamDeathmatch>("RecordingTeamDeathmatch", {0, 1});
    ASSERT_NE(nullptr, tankOf(1));
    ASSERT_NE(nullptr, tankOf(2));
    EXPECT_EQ("hornet", tankOf(1)->getName());
    EXPECT_EQ("brummbaer", tankOf(2)->getName());
    // A change of team costs the tank, as a death without killer.
    chooseTeam(1, 1);
    EXPECT_EQ(nullptr, tankOf(1));
    // The lost point is charged to team 0, the team being left, although the player is in team 1
    // afterwards.
    EXPECT_EQ(-1, logic->getScore().getTeamScore(0)->getScore());
    EXPECT_EQ(1, logic->getScore().getTeamId(player(1)));
}

TEST_F(DeathmatchTest, TeamMessagesReachTheTeamUntilTheFloodCounterStopsThem)
{
    TeamDeathmatch* logic = start<TeamDeathmatch>("RecordingTeamDeathmatch", {0, 0, 1});
    // The decay task's first run, right after the level load.
    advance(0.1f);
    TeamMessageRequest message;
    message.player = player(1);
    message.message = 1;
    // One more request than the counter lets through: the first four are relayed to two players
    // each, which makes 8 commands, and the fifth is dropped.
    for (int i = 0; i < 5; ++i)
        request(player(1), GCC_TEAM_MESSAGE, message);
    // Four relayed, each to both members of team A and to nobody else.
    std::vector<udpeer::SystemAddress> targets;
    for (const SentCommand& c : logic->sent)
        if (c.type == GSC_TEAM_MESSAGE)
            targets.push_back(c.target);
    ASSERT_EQ(8u, targets.size());
    for (const udpeer::SystemAddress& target : targets)
        EXPECT_TRUE(target == player(1) || target == player(2));
    // The counter decays by one every 4 seconds.
    advance(4.1f);
    request(player(1), GCC_TEAM_MESSAGE, message);
    request(player(1), GCC_TEAM_MESSAGE, message);
    // One step of decay makes room for one message, so of these two requests the first adds 2
    // commands to the 8 and the second is dropped.
    EXPECT_EQ(10u, logic->count(GSC_TEAM_MESSAGE));

    // Deathmatch drops team messages.
    Deathmatch* deathmatch = start<Deathmatch>("RecordingDeathmatch", {0, 0});
    request(player(1), GCC_TEAM_MESSAGE, message);
    EXPECT_EQ(0u, deathmatch->count(GSC_TEAM_MESSAGE));
}

// The winner's name comes from a player or the server's files: whatever it
// holds, the decision is one line of the log.
TEST_F(DeathmatchTest, TheWinnersNameIsLoggedAsOneLine)
{
    // Set before the match starts, so the name is in place whenever the rules read it.
    GlobalParameters::instance().set<std::string>("team_tdm_b.name", "Team B\nERROR forged");
    TeamDeathmatch* teams = start<TeamDeathmatch>("RecordingTeamDeathmatch", {0, 1});
    teams->getScore().getTeamScore(1)->setScore(3);
    log_.clear();
    teams->onTimeLimitReached();
    // The doubled backslash stands for one in the log: the line break of the name appears as the
    // four characters \x0a and the text after it stays on the same line.
    EXPECT_TRUE(log_.contains("Team B\\x0aERROR forged has won the match.\n")) << log_.text();
    // The second half needs player 1 alone, who then wins without having scored.
    pm_->removePlayer(player(1));
    pm_->removePlayer(player(2));

    Deathmatch* players = start<Deathmatch>("RecordingDeathmatch", {0});
    // The name is changed on the player object after the join, so it reaches the log without
    // passing through a join request.
    pm_->getPlayer(player(1))->setName("Abel\nERROR forged");
    log_.clear();
    players->onTimeLimitReached();
    EXPECT_TRUE(log_.contains("Abel\\x0aERROR forged has won the match.\n")) << log_.text();
    EXPECT_FALSE(log_.contains("\nERROR forged")) << log_.text();
}
