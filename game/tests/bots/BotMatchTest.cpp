// Eight bots play five minutes of a match on each shipped deathmatch and
// soccer level, on the server's replication manager with the program's own
// settings and generated data, stepped on an injected clock: they must score
// (kills, goals), and none may stand stuck for long.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <ode/misc.h>

#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "LogCapture.h"
#include "replication/PuppetMasterServer.h"
#include "Scheduler.h"
#include "ProgramDataSupport.h"
#include "players/ServerPlayer.h"
#include "TestSeed.h"
#include "bots/AIPlayer.h"
#include "bots/AIPlayerDeathmatch.h"
#include "bots/AIPlayerSoccer.h"
#include "bots/WaypointManagerServer.h"
#include "dyn_class_loading/ClassLoader.h"
#include "rules/GameCommands.h"
#include "rules/GameLogicServerDeathmatch.h"
#include "rules/GameLogicServerSoccer.h"
#include "rules/PlayerScore.h"
#include "rules/TeamScore.h"
#include "tanks/Tank.h"
#include "udpeer/BitStream.h"
#include "udpeer/Peer.h"
#include "weapons/WeaponSystem.h"

namespace
{

constexpr float DT = 1.0f / 60.0f;
constexpr float MATCH_SECONDS = 300.0f;
constexpr unsigned BOTS = 8;
// A tank that stays within this distance (m) of where it was counts as standing.
constexpr float STANDING_RADIUS = 1.5f;

// A server's replication manager on the shipped level, with the program's
// own settings, without clients.
class MatchFixture : public ::testing::Test
{
protected:
    void enterLevel(const std::string& level)
    {
        ASSERT_NO_FATAL_FAILURE(
            program_data::enterSourceTree(previous_, "data/levels/" + level + "/waypoints.bin"));
        entered_ = true;
        ASSERT_NO_FATAL_FAILURE(program_data::useServerProgramSettings());
        ASSERT_TRUE(peer_.startup(BOTS + 1, 0, "127.0.0.1"));
        pm_ = std::make_unique<PuppetMasterServer>(&peer_);
    }

    void TearDown() override
    {
        if (pm_)
            pm_->clearLevel();
        pm_.reset();
        Tank::setTerrainData(nullptr);
        if (entered_)
            std::filesystem::current_path(previous_);
    }

    std::filesystem::path previous_;
    bool entered_ = false;
    LogCapture log_;
    udpeer::Peer peer_;
    std::unique_ptr<PuppetMasterServer> pm_;
};

class BotMatchTest : public MatchFixture, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(enterLevel(GetParam())); }
};

// What a match left behind: the longest a tank stood and whose it was.
struct MatchRun
{
    float longest_standing = 0.0f;
    std::string longest_who;
};

// Plays the loaded level for MATCH_SECONDS on the injected clock, watching
// how long each bot's tank stays within STANDING_RADIUS of one spot.
// standing_on_purpose: a bot whose state makes it stand still on purpose.
template<typename StandsOnPurpose, typename Watch = void (*)(float)>
MatchRun playMatch(
    PuppetMasterServer& pm, StandsOnPurpose standing_on_purpose, Watch watch = [](float) {})
{
    // Per bot: where its tank stood still since when.
    struct Standing
    {
        const Tank* tank = nullptr;
        Vector anchor;
        float since = 0.0f;
    };
    std::map<udpeer::SystemAddress, Standing> standing;
    MatchRun run;
    for (float now = 0.0f; now < MATCH_SECONDS; now += DT)
    {
        Scheduler::instance().update(DT);
        pm.frameMove(DT);
        watch(now);
        for (ServerPlayer& player : pm.getPlayers())
        {
            const auto* tank = dynamic_cast<const Tank*>(player.getControllable());
            Standing& s = standing[player.getAddress()];
            if (!tank || tank != s.tank || standing_on_purpose(player.getAiPlayer()) ||
                (tank->getPosition() - s.anchor).length() > STANDING_RADIUS)
            {
                s.tank = tank;
                s.anchor = tank ? tank->getPosition() : Vector();
                s.since = now;
                continue;
            }
            if (now - s.since > run.longest_standing)
            {
                run.longest_standing = now - s.since;
                run.longest_who = player.getName() + " at " + std::to_string(s.anchor.x_) + ", " +
                                  std::to_string(s.anchor.z_);
            }
        }
    }
    return run;
}

GameLogicServerCommon* loadSeeded(PuppetMasterServer& pm, const std::string& level, const std::string& mode,
                                  unsigned seed, unsigned bots = BOTS)
{
    AIPlayer::seedRandom(seed);
    // The physics engine draws from a process-wide generator of its own.
    dRandSetSeed(seed);
    WaypointManagerServer::getInstance().setRandomSeed(seed);
    GlobalParameters::instance().set<unsigned>("server.settings.bot_limit", bots);
    pm.loadMap(level, mode);
    auto* logic = dynamic_cast<GameLogicServerCommon*>(pm.getGameLogic());
    if (logic)
        logic->setRandomSeed(seed);
    return logic;
}

TEST_P(BotMatchTest, eightBotsPlayFiveMinutesScoreKillsAndGetUnstuck)
{
    GameLogicServerCommon* logic = loadSeeded(*pm_, GetParam(), "Deathmatch", testSeed());
    ASSERT_NE(logic, nullptr);
    ASSERT_GT(WaypointManagerServer::getInstance().getNumColumns(), 1u) << "the level's grid did not load";

    // A bot that stands to heal does so on purpose.
    const MatchRun run = playMatch(*pm_, [](const AIPlayer* ai) {
        const auto* bot = dynamic_cast<const AIPlayerDeathmatch*>(ai);
        return bot && bot->getState() == AIPlayerDeathmatch::DMB_HEAL;
    });

    unsigned bots = 0, kills = 0, deaths = 0;
    for (ServerPlayer& player : pm_->getPlayers())
    {
        bots += player.getAiPlayer() != nullptr;
        const PlayerScore* score = logic->getScore().getPlayerScore(player.getAddress());
        ASSERT_NE(score, nullptr);
        kills += score->getKills();
        deaths += score->getDeaths();
        std::cout << player.getName() << ": " << score->getKills() << " kills, " << score->getDeaths()
                  << " deaths\n";
    }
    std::cout << GetParam() << ": " << kills << " kills, " << deaths << " deaths; longest standing "
              << run.longest_standing << " s (" << run.longest_who << ")\n";
    EXPECT_EQ(bots, BOTS);
    EXPECT_GT(kills, 0u);
    // Backing out at 3 s, flipping at 7 s and the destruction at 15 s free
    // every tank; a respawn starts a fresh count. The standing measured here
    // may last longer than the bot's count: a tank that respawned onto a
    // wreck bounces up or slides off it, or is tossed by a hit there, by
    // more than the bot's 2 m while it stays within STANDING_RADIUS of a
    // point on the way, and the bot takes that for moving (at most 1.2 s
    // longer in 1100 seeded matches). Without the destruction tanks stood
    // 33 s and longer.
    EXPECT_LE(run.longest_standing, 16.5f) << run.longest_who;
}

INSTANTIATE_TEST_SUITE_P(ShippedLevels, BotMatchTest, ::testing::Values("training_ground", "crater"));

// The deathmatch mode with the kill messages it sends counted by cause:
// deaths with a killer, and deaths without one, by kind.
class KillCountingDeathmatch : public GameLogicServerDeathmatch
{
public:
    unsigned killed = 0;
    std::map<std::uint32_t, unsigned> without_killer;

protected:
    void sendGameCommand(std::uint8_t type, const udpeer::BitStream& payload,
                         const udpeer::SystemAddress& target, unsigned mode) override
    {
        if (type == game_command::GSC_KILL)
        {
            udpeer::BitStream copy;
            copy.write(payload);
            game_command::Kill kill;
            kill.read(copy);
            if (!kill.assist && kill.first == udpeer::UNASSIGNED)
                ++without_killer[kill.kind];
            else if (!kill.assist)
                ++killed;
        }
        GameLogicServerDeathmatch::sendGameCommand(type, payload, target, mode);
    }
};
const dyn_class_loading::ClassRegistrar<GameLogicServer, KillCountingDeathmatch>
    kill_counting_registrar("GameLogicServerKillCountingDeathmatch");

// Bots die by the others' weapons, not their own: of the deaths in several
// matches of three bots (few enough that they meet as seldom as bots among
// players do), few are a bot's own shell, mine or crash (a killer-less kill
// of those kinds). Giving up a stuck tank (no attacker, kind 1) is not
// counted as one. Each match has its seed logged; OMBREL_BOT_MATCHES sets
// how many are played (30 without it: a match has only a few deaths, and
// the share is judged over about two hundred of them).
TEST_F(MatchFixture, botsDieByTheOthersWeaponsNotTheirOwn)
{
    constexpr unsigned FEW_BOTS = 3;
    ASSERT_NO_FATAL_FAILURE(enterLevel("training_ground"));
    unsigned matches = 30;
    if (const char* setting = std::getenv("OMBREL_BOT_MATCHES"))
        matches = unsigned(std::max(1L, std::strtol(setting, nullptr, 10)));
    const unsigned first_seed = testSeed();
    unsigned deaths = 0, own_weapon = 0;
    std::map<std::uint32_t, unsigned> causes;
    for (unsigned match = 0; match < matches; ++match)
    {
        const unsigned seed = first_seed + match;
        pm_->clearLevel();
        pm_ = std::make_unique<PuppetMasterServer>(&peer_);
        auto* logic = dynamic_cast<KillCountingDeathmatch*>(
            loadSeeded(*pm_, "training_ground", "KillCountingDeathmatch", seed, FEW_BOTS));
        ASSERT_NE(logic, nullptr);
        playMatch(*pm_, [](const AIPlayer*) { return false; });
        unsigned match_own = 0, match_deaths = logic->killed;
        for (const auto& [kind, count] : logic->without_killer)
        {
            causes[kind] += count;
            match_deaths += count;
            if (kind != game_command::KK_NO_ATTACKER)
                match_own += count;
        }
        std::cout << "seed " << seed << ": " << match_deaths << " deaths, " << logic->killed
                  << " by another bot, " << match_own << " by the bot's own weapon or crash\n";
        deaths += match_deaths;
        own_weapon += match_own;
    }
    for (const auto& [kind, count] : causes)
        std::cout << "no killer, kind " << kind << ": " << count << "\n";
    std::cout << own_weapon << " of " << deaths << " deaths by the bots' own weapons or crashes\n";
    // The bots met at all.
    ASSERT_GT(deaths, 2u * matches);
    // At most 9 %: before the bots held back from harming themselves it was
    // about 14 % (43 of 300 in the 40 matches from seed 2000), since then
    // about 4 % (11 of 259).
    EXPECT_LE(own_weapon * 100, deaths * 9u);
}

// Eight soccer bots, four a side, on the shipped pitch: they must carry the
// ball into the right goal, not only chase it. One match is not enough to
// tell (about one match in ten ends without a goal by a bot, some of them
// with the ball caught behind a goal or beyond the walls), so several are
// played, each on a fresh server with its own seed logged, which replays it
// alone; together they must score. OMBREL_SOCCER_MATCHES sets how many (4
// without it; a match takes about 5 s under the sanitizers), and
// OMBREL_SOCCER_TRACE=<file> writes a trace of the ball and the bots.
class SoccerBotMatchTest : public MatchFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(enterLevel("soccer_pitch"));
        // Making one keeps the mode's registrar in the test program (its
        // type's name alone does not in an optimised build).
        ASSERT_NE(std::make_unique<GameLogicServerSoccer>(), nullptr);
    }
};

// The flat ground beyond the pitch's walls is cut off from where the
// players start: no bot is sent up the walls or over the level's edge.
TEST_F(SoccerBotMatchTest, thePitchsGridLeadsNowhereBeyondItsWalls)
{
    WaypointManagerServer& waypoints = WaypointManagerServer::getInstance();
    waypoints.load("soccer_pitch");
    ASSERT_GT(waypoints.getNumColumns(), 1u);
    const float spacing = waypoints.getSpacing();
    unsigned passable = 0;
    for (std::uint32_t c = 0; c < waypoints.getNumColumns(); ++c)
        for (std::uint32_t r = 0; r < waypoints.getNumRows(); ++r)
        {
            if (waypoints.getValue(c, r) >= WaypointManagerServer::BLOCKED_VALUE)
                continue;
            ++passable;
            // The pitch: x 4..124, z 28..100 (see the level's objects.xml).
            const float x = c * spacing, z = r * spacing;
            EXPECT_TRUE(x > 4.0f && x < 124.0f && z > 28.0f && z < 100.0f) << "cell " << c << ", " << r;
        }
    EXPECT_GT(passable, 1000u);
}

// One line of a match's trace (OMBREL_SOCCER_TRACE=<file>): the time, the
// ball (x, z, height) and the score, then per bot its team, state, position,
// speed, stuck time, the tractor beam's heat and whether it is overheated,
// the hull's heading (x, z) and whether the bot waits on purpose.
void traceLine(std::ostream& out, unsigned seed, float now, PuppetMasterServer& pm,
               GameLogicServerCommon& logic)
{
    auto& soccer = dynamic_cast<GameLogicServerSoccer&>(logic);
    Vector ball;
    const bool has_ball = soccer.getBallPosition(ball);
    out << seed << ' ' << now << " ball " << (has_ball ? ball.x_ : -1.0f) << ' '
        << (has_ball ? ball.z_ : -1.0f) << ' ' << (has_ball ? ball.y_ : -1.0f) << " score "
        << logic.getScore().getTeamScore(0)->getScore() << ' '
        << logic.getScore().getTeamScore(1)->getScore();
    for (ServerPlayer& player : pm.getPlayers())
    {
        const auto* bot = dynamic_cast<const AIPlayerSoccer*>(player.getAiPlayer());
        const auto* tank = dynamic_cast<const Tank*>(player.getControllable());
        out << " | " << player.getName() << ' ' << int(logic.getScore().getTeamId(player.getAddress())) << ' '
            << (bot ? bot->getState() : -1);
        if (tank)
        {
            const WeaponSystem* beam = tank->getWeaponSystems()[1];
            out << ' ' << tank->getPosition().x_ << ' ' << tank->getPosition().z_ << ' '
                << tank->getLinearVel().length() << ' ' << (bot ? bot->getStuckTime() : 0.0f) << ' '
                << (beam ? beam->getHeat() : -1.0f) << ' ' << (beam && beam->isOverheated());
            const Vector ahead =
                tank->getTransform(false).transformPoint(Vector(0, 0, -1)) - tank->getPosition();
            out << ' ' << ahead.x_ << ' ' << ahead.z_ << ' ' << (bot && bot->isWaiting());
        }
    }
    out << '\n';
}

TEST_F(SoccerBotMatchTest, eightBotsPlayFiveMinutesScoreGoalsAndGetUnstuck)
{
    unsigned matches = 4;
    if (const char* setting = std::getenv("OMBREL_SOCCER_MATCHES"))
    {
        char* end = nullptr;
        const unsigned long value = std::strtoul(setting, &end, 10);
        ASSERT_TRUE(*setting && *end == '\0' && value > 0 && value < 1000)
            << "OMBREL_SOCCER_MATCHES=" << setting << " is no number of matches";
        matches = unsigned(value);
    }
    const unsigned first_seed = testSeed();
    std::unique_ptr<std::ofstream> trace;
    if (const char* file = std::getenv("OMBREL_SOCCER_TRACE"))
        trace = std::make_unique<std::ofstream>(file);
    unsigned goals = 0;
    for (unsigned match = 0; match < matches; ++match)
    {
        const unsigned seed = first_seed + match;
        // Every match on a fresh server, so that its seed alone replays it.
        pm_->clearLevel();
        pm_ = std::make_unique<PuppetMasterServer>(&peer_);
        GameLogicServerCommon* logic = loadSeeded(*pm_, "soccer_pitch", "Soccer", seed);
        ASSERT_NE(logic, nullptr);
        ASSERT_GT(WaypointManagerServer::getInstance().getNumColumns(), 1u)
            << "the level's grid did not load";

        float next_line = 0.0f;
        // A bot waiting at its place beside the play stands on purpose.
        const MatchRun run = playMatch(
            *pm_,
            [](const AIPlayer* ai) {
                const auto* bot = dynamic_cast<const AIPlayerSoccer*>(ai);
                return bot && bot->isWaiting();
            },
            [&](float now) {
                if (trace && now >= next_line)
                {
                    next_line += 0.5f;
                    traceLine(*trace, seed, now, *pm_, *logic);
                }
            });

        unsigned bots = 0, match_goals = 0;
        for (ServerPlayer& player : pm_->getPlayers())
        {
            bots += player.getAiPlayer() != nullptr;
            const PlayerScore* score = logic->getScore().getPlayerScore(player.getAddress());
            ASSERT_NE(score, nullptr);
            match_goals += score->getGoals();
        }
        goals += match_goals;
        std::cout << "seed " << seed << ": blue "
                  << logic->getScore().getTeamScore(GameLogicServerSoccer::TEAM_BLUE)->getScore() << " : "
                  << logic->getScore().getTeamScore(GameLogicServerSoccer::TEAM_RED)->getScore() << " red, "
                  << match_goals << " goals credited to players; longest standing " << run.longest_standing
                  << " s (" << run.longest_who << ")\n";
        EXPECT_EQ(bots, BOTS) << "seed " << seed;
        // The bot's timer counts from the moment its tank is slow; the
        // standing measured here may begin up to a second earlier, while
        // the tank still creeps within the radius.
        EXPECT_LE(run.longest_standing, 16.5f) << "seed " << seed << ": " << run.longest_who;
    }
    // Own goals count for the team but not for a player: bots must have
    // carried the ball into the right goal.
    EXPECT_GT(goals, 0u);
}

} // namespace
