#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Console.h"
#include "RulesTestSupport.h"
#include "network/PacketLogging.h"
#include "ranking/MatchEvents.h"
#include "physics/CollisionCategories.h"
#include "physics/OdeHeightfieldGeom.h"
#include "physics/OdeSimulator.h"

using namespace rules_test;
using namespace game_command;

namespace
{

class GameLogicServerCommonTest : public RulesFixture
{
protected:
    // Two players in the deathmatch team, each driving a tank.
    Deathmatch* startWithTwoTanks()
    {
        Deathmatch* logic = load();
        join(1);
        join(2);
        for (unsigned n : {1u, 2u})
        {
            chooseTeam(n, 0);
            requestRespawn(n);
        }
        return logic;
    }

    std::size_t botCount()
    {
        std::size_t n = 0;
        for (ServerPlayer& p : pm_->getPlayers())
            n += p.getAiPlayer() != nullptr;
        return n;
    }
};

// A mode that takes no bots, as a level of such a mode in the rotation.
class WithoutBots : public Deathmatch
{
protected:
    ServerPlayer::AiPlayerPtr createBot() override { return nullptr; }
};

// A mode whose tank cannot be made: a team naming no tank section.
class WithoutTanks : public Deathmatch
{
protected:
    std::unique_ptr<Tank> createTank(const udpeer::SystemAddress&) override { return nullptr; }
};

} // namespace

TEST_F(GameLogicServerCommonTest, AFreshLevelWaitsForItsFirstPlayerWhoStartsTheMatch)
{
    Deathmatch* logic = load();
    ASSERT_NE(nullptr, logic);
    EXPECT_EQ(TGS_BEFORE_MATCH_START, logic->getState());
    EXPECT_EQ(3u, logic->getSpawnPositions().size());
    // The start markers became spawn positions and stayed out of the game.
    for (const auto& entry : pm_->getGameState()->getGameObjects())
        EXPECT_NE("start_marker", entry.second->getName());

    join(1);
    EXPECT_EQ(TGS_IN_PROGRESS, logic->getState());
    EXPECT_NE(-1, logic->getTimeLimitTask());
    EXPECT_FLOAT_EQ(300.0f, logic->getScore().getTimeLeft());
    // Without a ranking login the match is unranked, which the process says
    // once, not at every level; the level keeps its record all the same.
    auto* events = dynamic_cast<network::ranking::MatchEvents*>(logic->getMatchEvents());
    ASSERT_NE(nullptr, events);
    EXPECT_FALSE(events->isRanked());
    log_.clear();
    load();
    EXPECT_FALSE(log_.contains("matches are played unranked")) << log_.text();
}

TEST_F(GameLogicServerCommonTest, ALevelWithoutItsFilesIsRefusedByName)
{
    EXPECT_THROW(load("RecordingDeathmatch", "nowhere"), Exception);
    EXPECT_TRUE(pm_->getLevelName().empty());
}

TEST_F(GameLogicServerCommonTest, BadCommandsAreDroppedWithTheirReasonAndTheMatchGoesOn)
{
    Deathmatch* logic = load();
    join(1);
    join(2);
    chooseTeam(1, 0);

    struct Case
    {
        const char* name;
        std::uint8_t type;
        std::function<void(udpeer::BitStream&)> payload;
        const char* logged;
    };
    auto address = [](const udpeer::SystemAddress& a) {
        return [a](udpeer::BitStream& s) {
            s.write(a.binaryAddress);
            s.write(a.port);
        };
    };
    const Case cases[] = {
        {"respawn for another player", GCC_RESPAWN,
         [&](udpeer::BitStream& s) {
             address(player(2))(s);
             s.write(std::uint8_t(0));
         },
         "names another player"},
        {"team change for another player", GCC_TEAM_CHANGE,
         [&](udpeer::BitStream& s) {
             address(player(2))(s);
             s.write(std::uint8_t(0));
         },
         "names another player"},
        {"respawn cut short", GCC_RESPAWN, [&](udpeer::BitStream& s) { address(player(1))(s); },
         "packet ends before the stage"},
        {"equipment cut short", GCC_EQUIPMENT,
         [&](udpeer::BitStream& s) {
             address(player(1))(s);
             s.write(std::uint8_t(0));
             s.write(std::uint8_t(0));
         },
         "packet ends before the choice"},
        {"address cut short", GCC_UPGRADE, [](udpeer::BitStream& s) { s.write(std::uint16_t(1)); },
         "packet ends before the address"},
        {"team out of range", GCC_TEAM_CHANGE,
         [&](udpeer::BitStream& s) {
             address(player(1))(s);
             s.write(std::uint8_t(1));
         },
         "requestTeamChange received for nonexisting team 1"},
        {"equipment choice out of range", GCC_EQUIPMENT,
         [&](udpeer::BitStream& s) {
             address(player(1))(s);
             for (std::uint8_t choice : {0, 1, 3, 0})
                 s.write(choice);
         },
         "equipment choice 3 of slot 2 does not exist"},
        {"upgrade category out of range", GCC_UPGRADE,
         [&](udpeer::BitStream& s) {
             address(player(1))(s);
             s.write(std::uint8_t(3));
         },
         "upgrade category 3 does not exist"},
        {"unknown type", 42, [](udpeer::BitStream&) {}, "Unknown game logic command type: 42"},
    };
    // Each case in an interval of its own of the bound on complaints about
    // one sender, which lets the first of an interval through.
    network::routeNetworkLibraryLog();
    auto now = std::make_shared<std::atomic<std::uint32_t>>(0u);
    peer_.setClock([now] { return now->load(); });
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        *now += 10000u;
        log_.clear();
        const std::size_t sent = logic->sent.size();
        udpeer::BitStream payload;
        c.payload(payload);
        pm_->executeCustomCommand(player(1), c.type, payload);
        EXPECT_TRUE(log_.contains(c.logged)) << log_.text();
        EXPECT_EQ(sent, logic->sent.size());
        EXPECT_EQ(nullptr, tankOf(2));
        EXPECT_EQ(0, logic->getScore().getPlayerScore(player(1))->getEquipment(2));
        EXPECT_EQ(0, logic->getScore().getPlayerScore(player(1))->getUpgradeLevel(0));
    }

    // A player who keeps sending them is logged once per interval, the rest
    // counted and summed up in one line when the interval ends.
    *now += 10000u;
    log_.clear();
    for (int i = 0; i < 100; ++i)
    {
        udpeer::BitStream junk;
        pm_->executeCustomCommand(player(1), 42, junk);
    }
    EXPECT_EQ(1u, log_.count("Unknown game logic command type: 42")) << log_.text();
    *now += 10000u;
    udpeer::BitStream junk;
    pm_->executeCustomCommand(player(1), 42, junk);
    EXPECT_TRUE(log_.contains("99 more complaints about 10.0.0.2 in the last 10 s not logged"))
        << log_.text();
    EXPECT_EQ(2u, log_.count("Unknown game logic command type: 42")) << log_.text();
    peer_.setClock({});

    // The match went on: a good request still works.
    EXPECT_EQ(TGS_IN_PROGRESS, logic->getState());
    requestRespawn(1);
    EXPECT_NE(nullptr, tankOf(1));
}

TEST_F(GameLogicServerCommonTest, TheTimeLimitFiresOnceAtTheConfiguredTime)
{
    GlobalParameters::instance().set<float>("server.settings.time_limit", 2.0f);
    Deathmatch* logic = load();
    unsigned done = 0;
    RegisteredFpGroup observers;
    pm_->addObserver(Observable::Callback0([&] { ++done; }), PMSE_MATCH_DONE, observers);
    join(1);

    float elapsed = 0.0f;
    while (logic->getState() == TGS_IN_PROGRESS && elapsed < 10.0f)
    {
        Scheduler::instance().update(0.05f);
        elapsed += 0.05f;
    }
    EXPECT_EQ(TGS_MATCH_OVER, logic->getState());
    // The remaining time is counted in tenths of a second.
    EXPECT_NEAR(2.0f, elapsed, 0.15f);
    EXPECT_EQ(1u, logic->count(GSC_MATCH_RESULT));
    EXPECT_EQ(1u, done);
    EXPECT_EQ(-1, logic->getTimeLimitTask());

    advance(3.0f);
    logic->endMatch();
    EXPECT_EQ(1u, logic->count(GSC_MATCH_RESULT));
    EXPECT_EQ(1u, done);
}

TEST_F(GameLogicServerCommonTest, StartMatchAfterTheEndRunsTheLevelTasksAgain)
{
    Deathmatch* logic = startWithTwoTanks();
    logic->endMatch();
    EXPECT_EQ(nullptr, tankOf(1));
    const unsigned ticks = logic->ticks;
    const std::size_t latencies = logic->count(GSC_LATENCIES);
    advance(2.0f);
    EXPECT_EQ(ticks, logic->ticks);
    EXPECT_EQ(latencies, logic->count(GSC_LATENCIES));

    EXPECT_EQ("Match started.", Console::instance().executeCommand("startMatch"));
    EXPECT_EQ(TGS_IN_PROGRESS, logic->getState());
    advance(2.0f);
    EXPECT_GE(logic->ticks, ticks + 15);
    EXPECT_GE(logic->count(GSC_LATENCIES), latencies + 1);
    EXPECT_NE(-1, logic->getTimeLimitTask());
    // Players may spawn again.
    requestRespawn(1);
    EXPECT_NE(nullptr, tankOf(1));
}

TEST_F(GameLogicServerCommonTest, TheConsoleTimeLimitChecksItsArgument)
{
    Deathmatch* logic = load();
    Console& console = Console::instance();
    EXPECT_EQ("time limit not yet started.\n", console.executeCommand("timeLimit 300"));
    join(1);
    EXPECT_EQ("need time in seconds.", console.executeCommand("timeLimit"));
    EXPECT_EQ("need time in seconds.", console.executeCommand("timeLimit -5"));
    EXPECT_EQ("need time in seconds.", console.executeCommand("timeLimit 0"));
    EXPECT_EQ("", console.executeCommand("timeLimit 30"));
    EXPECT_FLOAT_EQ(30.0f, logic->getScore().getTimeLeft());
}

// The operator shortens a running match: the remaining time runs down from
// the new length in every score sent afterwards (a death, a respawn, a
// player joining), which the clients set their clocks by, and the match
// ends when it has run out.
TEST_F(GameLogicServerCommonTest, AChangedTimeLimitRunsDownInEveryScoreSentAndEndsTheMatch)
{
    Deathmatch* logic = startWithTwoTanks();
    advance(1.0f);
    ASSERT_EQ("", Console::instance().executeCommand("timeLimit 20"));
    const std::size_t before = logic->sent.size();
    advance(3.0f);
    logic->killTank(KK_NO_ATTACKER, tankOf(1), udpeer::UNASSIGNED);
    advance(2.1f);
    requestRespawn(1);
    ASSERT_NE(nullptr, tankOf(1));
    join(3);
    EXPECT_NEAR(20.0f - 5.1f, logic->getScore().getTimeLeft(), 0.15f);

    std::size_t scores = 0;
    for (std::size_t i = before; i < logic->sent.size(); ++i)
    {
        if (logic->sent[i].type != GSC_SCORE)
            continue;
        ++scores;
        udpeer::BitStream payload;
        payload.write(logic->sent[i].payload);
        ScoreLine line;
        line.read(payload, 1);
        EXPECT_GT(line.time_left, 20.0f - 5.2f) << "score " << i;
        EXPECT_LE(line.time_left, 20.0f) << "score " << i;
    }
    // The victim's, and each player's for the newcomer.
    EXPECT_GE(scores, 4u);

    float elapsed = 5.1f;
    while (logic->getState() == TGS_IN_PROGRESS && elapsed < 40.0f)
    {
        Scheduler::instance().update(0.05f);
        elapsed += 0.05f;
    }
    EXPECT_EQ(TGS_MATCH_OVER, logic->getState());
    // Counted in tenths of a second.
    EXPECT_NEAR(20.0f, elapsed, 0.2f);
}

// --- spawning ---------------------------------------------------------------------------------

TEST_F(GameLogicServerCommonTest, OfThreePositionsWithTwoTakenTheFreeOneIsAlwaysChosen)
{
    Deathmatch* logic = load();
    const std::vector<SpawnPos*> positions = logic->getSpawnPositions();
    ASSERT_EQ(3u, positions.size());
    for (unsigned taken : {0u, 2u})
    {
        std::unique_ptr<RigidBody> blocker = logic->createRigidBody("blocker", "RigidBody");
        blocker->setTransform(positions[taken]->getTransform());
        pm_->addGameObject(std::move(blocker), false);
    }
    EXPECT_TRUE(positions[0]->isOccupied());
    EXPECT_FALSE(positions[1]->isOccupied());
    const Vector free = positions[1]->getTransform().getTranslation();
    // Placed on the ground, upright.
    EXPECT_FLOAT_EQ(0.0f, free.y_);
    EXPECT_NEAR(1.0f, positions[1]->getTransform().getY().y_, 1e-5f);

    for (std::uint32_t seed = 0; seed < 20; ++seed)
    {
        logic->setRandomSeed(seed);
        EXPECT_EQ(free, logic->getRandomSpawnPos(positions).getTranslation()) << "seed " << seed;
    }
    // All taken: one of them, a metre higher.
    std::unique_ptr<RigidBody> blocker = logic->createRigidBody("blocker", "RigidBody");
    blocker->setTransform(positions[1]->getTransform());
    pm_->addGameObject(std::move(blocker), false);
    log_.clear();
    const Vector raised = logic->getRandomSpawnPos(positions).getTranslation();
    EXPECT_FLOAT_EQ(1.0f, raised.y_);
    EXPECT_TRUE(log_.contains("Found no free starting position.\n"));
}

// A wreck has no sensor, but it takes a spawn position as a tank does: a
// player killed where it spawned is not put back onto its own wreck,
// neither while the wreck still moves nor once it lies still.
TEST_F(GameLogicServerCommonTest, AWreckTakesASpawnPositionMovingOrAtRest)
{
    Deathmatch* logic = startWithTwoTanks();
    const std::vector<SpawnPos*> positions = logic->getSpawnPositions();
    auto onPosition = [&](const Tank* tank) {
        for (std::size_t i = 0; i < positions.size(); ++i)
            if ((tank->getPosition() - positions[i]->getTransform().getTranslation()).length() < 1.0f)
                return int(i);
        return -1;
    };
    const int first = onPosition(tankOf(1));
    const int second = onPosition(tankOf(2));
    ASSERT_NE(-1, first);
    ASSERT_NE(-1, second);
    const int free = 3 - first - second;

    // The second tank leaves its position; the first one's becomes a wreck.
    Matrix away = tankOf(2)->getTransform(false);
    away.setTranslation(Vector(100, 1, 100));
    tankOf(2)->setTransform(away);
    logic->killTank(KK_NO_ATTACKER, tankOf(1), udpeer::UNASSIGNED);
    advance(0.1f);
    RigidBody* wreck = nullptr;
    for (const auto& entry : pm_->getGameState()->getGameObjects())
        if (entry.second->getName() == "hornet-d" || entry.second->getName() == "brummbaer-d")
            wreck = dynamic_cast<RigidBody*>(entry.second.get());
    ASSERT_NE(nullptr, wreck);
    EXPECT_TRUE(positions[first]->isOccupied());
    EXPECT_FALSE(positions[free]->isOccupied());

    // At rest, the wreck's shapes are kept with the static ones.
    GlobalParameters::instance().set<unsigned>("server.network.max_input_deque_size", 8);
    for (int step = 0; step < 60 * 30 && !wreck->getTarget()->isSleeping(); ++step)
        pm_->frameMove(1.0f / 60.0f);
    ASSERT_TRUE(wreck->getTarget()->isSleeping());
    EXPECT_TRUE(positions[first]->isOccupied());
    for (std::uint32_t seed = 0; seed < 20; ++seed)
    {
        logic->setRandomSeed(seed);
        const Vector place = logic->getRandomSpawnPos(positions).getTranslation();
        EXPECT_NE(positions[first]->getTransform().getTranslation(), place) << "seed " << seed;
    }
    advance(2.1f);
    requestRespawn(1);
    ASSERT_NE(nullptr, tankOf(1));
    EXPECT_NE(first, onPosition(tankOf(1)));
}

// Debris is what nobody owns and its description ends: a wreck. With no
// position free, a spawn goes where only debris lies and ends it there,
// rather than raising the tank into it; only when every position holds
// something else is the tank raised, still never into debris.
TEST_F(GameLogicServerCommonTest, WithNoPositionFreeASpawnClearsDebrisAndNothingElse)
{
    writeText("data/models/debris.xml",
              tank_test::rigidBody(false, tank_test::box("hull", Vector(3, 1, 4), 1000.0f) +
                                              "  <Lifetime value=\"60\" />\n"));
    // On each of the three positions: a level's loose body that lasts
    // (blocker), debris, or debris that a player owns, as a shell.
    enum Lying
    {
        BLOCKER = 1,
        DEBRIS = 2,
        OWNED_DEBRIS = 4
    };
    struct Case
    {
        const char* what;
        unsigned lying[3];
        std::set<int> chosen; // the positions the spawn may take
        bool raised;
    };
    const Case cases[] = {
        {"debris on every position", {DEBRIS, DEBRIS, DEBRIS}, {0, 1, 2}, false},
        {"one position with debris alone", {BLOCKER, DEBRIS, BLOCKER | DEBRIS}, {1}, false},
        {"debris that a player owns stays", {BLOCKER, OWNED_DEBRIS, BLOCKER}, {0, 1, 2}, true},
        {"something lasting on every position",
         {BLOCKER | DEBRIS, BLOCKER | DEBRIS, BLOCKER},
         {0, 1, 2},
         true},
    };
    for (const Case& c : cases)
    {
        for (std::uint32_t seed = 0; seed < 6; ++seed)
        {
            SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(seed));
            Deathmatch* logic = load();
            const std::vector<SpawnPos*> positions = logic->getSpawnPositions();
            ASSERT_EQ(3u, positions.size());
            std::vector<std::pair<int, GameObject*>> debris, lasting;
            for (int i = 0; i < 3; ++i)
                for (unsigned kind : {BLOCKER, DEBRIS, OWNED_DEBRIS})
                    if (c.lying[i] & kind)
                    {
                        std::unique_ptr<RigidBody> body =
                            logic->createRigidBody(kind == BLOCKER ? "blocker" : "debris", "RigidBody");
                        Matrix place = positions[i]->getTransform();
                        place.setTranslation(place.getTranslation() +
                                             Vector(kind == BLOCKER ? 1.0f : 0.0f, 0, 0));
                        body->setTransform(place);
                        if (kind == OWNED_DEBRIS)
                            body->setOwner(player(1));
                        GameObject* added = pm_->addGameObject(std::move(body), false);
                        (kind == DEBRIS ? debris : lasting).emplace_back(i, added);
                    }
            log_.clear();
            logic->setRandomSeed(seed);
            const Vector place = logic->getRandomSpawnPos(positions).getTranslation();

            int chosen = -1;
            for (int i = 0; i < 3; ++i)
            {
                const Vector ground = positions[i]->getTransform().getTranslation();
                if (ground.x_ == place.x_ && ground.z_ == place.z_)
                    chosen = i;
            }
            ASSERT_NE(-1, chosen);
            EXPECT_EQ(1u, c.chosen.count(chosen)) << "position " << chosen;
            EXPECT_FLOAT_EQ(c.raised ? 1.0f : 0.0f, place.y_);
            EXPECT_EQ(c.raised, log_.contains("Found no free starting position.\n"));
            // The debris of the chosen position ends, all else stays.
            for (const auto& [at, body] : debris)
                EXPECT_EQ(at == chosen, body->isScheduledForDeletion()) << "debris on position " << at;
            for (const auto& [at, body] : lasting)
                EXPECT_FALSE(body->isScheduledForDeletion()) << "lasting body on position " << at;
            if (!c.raised)
            {
                EXPECT_FALSE(positions[chosen]->isOccupied());
            }
        }
    }

    // A chosen stage is taken whatever lies there, but not into debris.
    GlobalParameters::instance().set<bool>("server.logic_deathmatch.allow_spawn_stage_selection", true);
    Deathmatch* logic = load();
    std::unique_ptr<RigidBody> body = logic->createRigidBody("debris", "RigidBody");
    body->setTransform(logic->getSpawnPositions()[1]->getTransform());
    GameObject* wreck = pm_->addGameObject(std::move(body), false);
    join(1);
    chooseTeam(1, 0);
    requestRespawn(1, 1);
    ASSERT_NE(nullptr, tankOf(1));
    EXPECT_FLOAT_EQ(40.0f, tankOf(1)->getPosition().x_);
    EXPECT_TRUE(wreck->isScheduledForDeletion());
}

TEST_F(GameLogicServerCommonTest, ARequestDuringTheSpawnDelayTakesEffectWhenTheDelayEnds)
{
    Deathmatch* logic = startWithTwoTanks();
    Tank* tank = tankOf(1);
    ASSERT_NE(nullptr, tank);
    logic->killTank(KK_NO_ATTACKER, tank, udpeer::UNASSIGNED);
    EXPECT_EQ(nullptr, tankOf(1));
    EXPECT_EQ(-1, logic->getRespawnStage(player(1)));

    advance(0.5f);
    requestRespawn(1, 1);
    requestRespawn(1, 2);
    EXPECT_EQ(nullptr, tankOf(1));
    EXPECT_EQ(2, logic->getRespawnStage(player(1)));
    advance(1.6f);
    EXPECT_NE(nullptr, tankOf(1));
    EXPECT_FALSE(logic->isRespawning(player(1)));

    // No request inside the delay: the next request spawns at once.
    logic->killTank(KK_NO_ATTACKER, tankOf(1), udpeer::UNASSIGNED);
    advance(2.1f);
    EXPECT_FALSE(logic->isRespawning(player(1)));
    EXPECT_EQ(nullptr, tankOf(1));
    requestRespawn(1);
    EXPECT_NE(nullptr, tankOf(1));
}

TEST_F(GameLogicServerCommonTest, ANewTankIsProtectedForItsInvincibilityDuration)
{
    startWithTwoTanks();
    Tank* tank = tankOf(1);
    ASSERT_NE(nullptr, tank);
    EXPECT_TRUE(tank->isInvincible());
    advance(2.9f);
    EXPECT_TRUE(tank->isInvincible());
    advance(0.2f);
    EXPECT_FALSE(tank->isInvincible());
}

TEST_F(GameLogicServerCommonTest, ALevelWithoutSpawnPositionsIsAClearErrorNotAnUnderflow)
{
    writeLevel("empty", "");
    GlobalParameters::instance().set<bool>("server.logic_deathmatch.allow_spawn_stage_selection", true);
    load("RecordingDeathmatch", "empty");
    join(1);
    chooseTeam(1, 0);
    requestRespawn(1, 0);
    EXPECT_EQ(nullptr, tankOf(1));
    EXPECT_TRUE(log_.contains("Aborting spawn: the level has no spawn position to choose")) << log_.text();

    // Without stage selection the tank comes down from the sky, with a warning.
    GlobalParameters::instance().set<bool>("server.logic_deathmatch.allow_spawn_stage_selection", false);
    requestRespawn(1, 0);
    ASSERT_NE(nullptr, tankOf(1));
    EXPECT_FLOAT_EQ(20.0f, tankOf(1)->getPosition().y_);
    EXPECT_TRUE(log_.contains("Respawning in midair")) << log_.text();
}

TEST_F(GameLogicServerCommonTest, AStageBeyondTheLevelsPositionsIsRefusedAndTheNextRequestWorks)
{
    GlobalParameters::instance().set<bool>("server.logic_deathmatch.allow_spawn_stage_selection", true);
    Deathmatch* logic = load();
    join(1);
    chooseTeam(1, 0);
    requestRespawn(1, 7);
    EXPECT_EQ(nullptr, tankOf(1));
    EXPECT_FALSE(logic->isRespawning(player(1)));
    EXPECT_TRUE(
        log_.contains("Aborting spawn: spawn stage 7 does not exist; the level has 3 spawn positions"))
        << log_.text();
    requestRespawn(1, 2);
    ASSERT_NE(nullptr, tankOf(1));
    EXPECT_FLOAT_EQ(60.0f, tankOf(1)->getPosition().x_);
}

TEST_F(GameLogicServerCommonTest, ARespawnWithoutTeamOrWithATankIsIgnored)
{
    Deathmatch* logic = load();
    join(1);
    requestRespawn(1);
    EXPECT_EQ(nullptr, tankOf(1));
    EXPECT_TRUE(log_.contains("has no team but requested respawn. Ignoring.")) << log_.text();
    chooseTeam(1, 0);
    requestRespawn(1);
    Tank* tank = tankOf(1);
    ASSERT_NE(nullptr, tank);
    requestRespawn(1);
    EXPECT_EQ(tank, tankOf(1));
    (void)logic;
}

TEST_F(GameLogicServerCommonTest, TheScoreOfAPlayerWithoutRecordGoesOutWithoutPlayerBlock)
{
    Deathmatch* logic = load();
    join(1);
    join(2);
    pm_->removePlayer(player(2));
    logic->sendScore(player(2), udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
    ScoreLine line;
    line.read(logic->payloads(GSC_SCORE).back(), 1);
    EXPECT_FALSE(line.hasPlayerBlock());
    logic->sendScore(player(1), udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
    line.read(logic->payloads(GSC_SCORE).back(), 1);
    EXPECT_EQ(player(1), line.player);
}

TEST_F(GameLogicServerCommonTest, TheLevelsTerrainIsHandedToTheHook)
{
    const terrain::TerrainData* seen = nullptr;
    GameLogicServerCommon::setTerrainLoadedHook([&](terrain::TerrainData* terrain) { seen = terrain; });
    load();
    GameLogicServerCommon::setTerrainLoadedHook(nullptr);
    ASSERT_NE(nullptr, seen);
    EXPECT_EQ(pm_->getGameState()->getTerrainData(), seen);
    EXPECT_EQ(seen, Tank::getTerrainData());
}

// The tyre model probes the terrain itself: testing every wheel ray against
// the heightfield each step cost more than any other pair, for nothing.
TEST_F(GameLogicServerCommonTest, TheTerrainMeetsHullsAndShotsButNotTheWheelRays)
{
    startWithTwoTanks();
    Tank* tank = tankOf(1);
    ASSERT_NE(nullptr, tank);
    const physics::OdeGeom* terrain = pm_->getGameState()->getHeightfieldGeom();
    ASSERT_NE(nullptr, terrain);
    const physics::OdeSimulator* simulator = pm_->getGameState()->getSimulator();
    // ODE tests a pair when either shape's category is among the other's
    // collide bits.
    const auto meetsTerrain = [&](unsigned category) {
        return (simulator->getCollideBits(category) & (1u << terrain->getCategory())) != 0 ||
               (simulator->getCollideBits(terrain->getCategory()) & (1u << category)) != 0;
    };
    for (const auto& geom : tank->getTarget()->getGeoms())
    {
        if (geom->isSensor())
            continue;
        const bool wheel = geom->getName().compare(0, 7, "s_wheel") == 0;
        EXPECT_EQ(!wheel, meetsTerrain(geom->getCategory())) << geom->getName();
        // Wheels still meet the level's static bodies.
        if (wheel)
        {
            EXPECT_NE(0u, simulator->getCollideBits(geom->getCategory()) & (1u << physics::SCC_STATIC))
                << geom->getName();
        }
    }
    EXPECT_TRUE(meetsTerrain(physics::SCC_PROJECTILE)) << "projectiles and mines";
}

TEST_F(GameLogicServerCommonTest, ALevelOfAModeWithoutBotsKeepsTheBotLimitForTheLevelsAfterIt)
{
    dyn_class_loading::ClassLoader<GameLogicServer>::instance().registerClass(
        "GameLogicServerRecordingWithoutBots", [] { return new WithoutBots(); });
    GlobalParameters& p = GlobalParameters::instance();
    p.set<unsigned>("server.settings.bot_limit", 2);
    load();
    advance(0.5f);
    ASSERT_EQ(2u, botCount());

    ASSERT_NE(nullptr, load<WithoutBots>("RecordingWithoutBots"));
    advance(0.5f);
    EXPECT_EQ(0u, botCount());
    EXPECT_EQ(2u, *p.get<unsigned>("server.settings.bot_limit"));

    load();
    advance(0.5f);
    EXPECT_EQ(2u, botCount()) << "the bots come back with a mode that takes them";
    EXPECT_EQ(2u, *p.get<unsigned>("server.settings.bot_limit"));
}

// What a joined player can send at will: respawns at a stage that does not
// exist, team changes and equipment changes, thousands of each. The log
// (whose copy is standard output) grows by a line per interval of the bound
// on complaints about the player, and the other players hear of a handful of
// changes, however many were asked for.
TEST_F(GameLogicServerCommonTest, FloodsOfRespawnsTeamChangesAndEquipmentStayBounded)
{
    GlobalParameters& params = GlobalParameters::instance();
    params.set<bool>("server.logic_deathmatch.allow_spawn_stage_selection", true);
    network::routeNetworkLibraryLog();
    auto now = std::make_shared<std::atomic<std::uint32_t>>(10000u);
    peer_.setClock([now] { return now->load(); });

    // What the bystander, player 2, is sent.
    auto bytesToBystander = [](const std::vector<SentCommand>& sent) { return bytesTo(player(2), sent); };

    // Respawns at a stage the level does not have, and equipment choices.
    Deathmatch* deathmatch = load();
    join(1);
    join(2);
    chooseTeam(1, 0);
    chooseTeam(2, 0);
    advance(0.1f);
    deathmatch->sent.clear();
    params.set<std::string>("logcapture.log.debug_classes", "-");
    log_.clear();
    EquipmentRequest equipment;
    equipment.player = player(1);
    for (int i = 0; i < 3000; ++i)
    {
        requestRespawn(1, 200);
        equipment.choices = {std::uint8_t(i % 3), 0, 0, 0};
        request(player(1), GCC_EQUIPMENT, equipment);
    }
    EXPECT_EQ(nullptr, tankOf(1));
    // One complaint in the interval of the bound; one equipment choice goes
    // out at once, and counts at once.
    EXPECT_EQ(1u, log_.count("\n")) << log_.text();
    EXPECT_EQ(1u, log_.count("Aborting spawn: spawn stage 200 does not exist")) << log_.text();
    EXPECT_EQ(1u, deathmatch->count(GSC_EQUIPMENT));
    EXPECT_EQ(2999 % 3, deathmatch->getScore().getPlayerScore(player(1))->getEquipment(0));
    EXPECT_LT(bytesToBystander(deathmatch->sent), 100u);
    // The next flood interval sends the latest choice; the next interval of
    // the bound on complaints sums up the ones left out.
    advance(4.0f);
    ASSERT_EQ(2u, deathmatch->count(GSC_EQUIPMENT));
    Equipment last;
    last.read(deathmatch->payloads(GSC_EQUIPMENT).back());
    EXPECT_EQ(player(1), last.player);
    EXPECT_EQ(2999 % 3, last.choices[0]);
    *now += 10000u;
    requestRespawn(1, 200);
    EXPECT_TRUE(log_.contains("2999 more complaints about 10.0.0.2 in the last 10 s not logged"))
        << log_.text();
    EXPECT_EQ(3u, log_.count("\n")) << log_.text();

    // Team changes back and forth: four pass the flood counter, the rest are
    // refused, and one more passes once it has decayed.
    params.set<std::string>("logcapture.log.debug_classes", "+");
    TeamDeathmatch* teams = load<TeamDeathmatch>("RecordingTeamDeathmatch");
    chooseTeam(2, 1);
    chooseTeam(1, 0);
    advance(4.1f);
    ASSERT_EQ(0, teams->getScore().getTeamId(player(1)));
    teams->sent.clear();
    *now += 10000u;
    params.set<std::string>("logcapture.log.debug_classes", "-");
    log_.clear();
    for (int i = 0; i < 3000; ++i)
        chooseTeam(1, std::uint8_t(1 - teams->getScore().getTeamId(player(1))));
    EXPECT_EQ(4u, teams->count(GSC_TEAM));
    EXPECT_EQ(0, teams->getScore().getTeamId(player(1)));
    EXPECT_EQ(1u, log_.count("\n")) << log_.text();
    EXPECT_EQ(1u, log_.count("Refusing a team change of flooder 10.0.0.2:4001")) << log_.text();
    EXPECT_LT(bytesToBystander(teams->sent), 200u);
    advance(4.0f);
    for (int i = 0; i < 100; ++i)
        chooseTeam(1, std::uint8_t(1 - teams->getScore().getTeamId(player(1))));
    EXPECT_EQ(5u, teams->count(GSC_TEAM));
    peer_.setClock({});
}

// A tank file of the server that cannot be read is the operator's fault: it
// is logged as a data error naming the file, once however many players ask
// to spawn, and never as the complaint about the player who asked.
TEST_F(GameLogicServerCommonTest, ABrokenTankFileIsLoggedOnceAsTheServersDataError)
{
    struct Case
    {
        const char* name;
        const char* file;
        const char* tank; // team A's tank model
    };
    // The models already read stay cached for the process: the broken one
    // has a name of its own.
    const Case cases[] = {
        {"a tank model that is not XML", "data/models/broken_tank.xml", "broken_tank"},
        {"an equipment file that is not XML", "data/config/equipment.xml", "hornet"},
    };
    GlobalParameters& params = GlobalParameters::instance();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        params.set<std::string>("logcapture.log.debug_classes", "-");
        params.set<std::string>("team_tdm_a.tank_name", c.tank);
        writeText(c.file, "not a file of ours");
        TeamDeathmatch* mode = load<TeamDeathmatch>("RecordingTeamDeathmatch");
        for (unsigned n : {1u, 2u})
        {
            if (!pm_->getPlayer(player(n)))
                join(n);
            chooseTeam(n, 0);
        }
        log_.clear();
        const unsigned added = mode->objects_added;
        for (int i = 0; i < 50; ++i)
            for (unsigned n : {1u, 2u})
                requestRespawn(n);
        EXPECT_EQ(nullptr, tankOf(1));
        EXPECT_EQ(nullptr, tankOf(2));
        EXPECT_LE(mode->objects_added - added, 1u) << "a tank made and unmade for every request";
        EXPECT_EQ(1u, log_.count("Server data error, ")) << log_.text();
        EXPECT_TRUE(log_.contains(c.file)) << log_.text();
        EXPECT_FALSE(log_.contains("Dropping game logic command")) << log_.text();
        EXPECT_FALSE(log_.contains("10.0.0.")) << log_.text();
    }
}

// A tank the mode cannot make ends the spawn with the rules' own error line,
// logged once however many players keep asking.
TEST_F(GameLogicServerCommonTest, ATankThatCannotBeMadeEndsTheSpawnWithOneErrorLine)
{
    dyn_class_loading::ClassLoader<GameLogicServer>::instance().registerClass(
        "GameLogicServerRecordingWithoutTanks", [] { return new WithoutTanks(); });
    GlobalParameters::instance().set<std::string>("logcapture.log.debug_classes", "-");
    ASSERT_NE(nullptr, load<WithoutTanks>("RecordingWithoutTanks"));
    for (unsigned n : {1u, 2u})
    {
        join(n);
        chooseTeam(n, 0);
    }
    log_.clear();
    for (int i = 0; i < 50; ++i)
        for (unsigned n : {1u, 2u})
            requestRespawn(n);
    EXPECT_EQ(nullptr, tankOf(1));
    EXPECT_EQ(nullptr, tankOf(2));
    EXPECT_EQ(1u, log_.count("Could not get new player tank. Aborting spawn.\n")) << log_.text();
    EXPECT_EQ(1u, log_.count("\n")) << log_.text();
}

// One equipment section of the server's file cannot be loaded. The first
// player who spawns with it loses the tank again and the error is logged;
// later requests with that choice make no tank at all, while other choices
// still spawn.
TEST_F(GameLogicServerCommonTest, AnEquipmentSectionThatFailsIsNotTriedForEveryRespawn)
{
    using namespace tank_test;
    std::string sections;
    for (const char* slot : {"primary_weapon", "secondary_weapon", "first_skill", "second_skill"})
        for (unsigned choice = 0; choice < 3; ++choice)
        {
            const std::string name = slot + std::to_string(choice);
            sections += superSection(name, name == "secondary_weapon2"
                                               ? weaponSlot("[not a slot]")
                                               : variable("delta_max_hitpoints", "unsigned", "0"));
        }
    writeText("data/config/equipment.xml", parameterFile(sections));
    GlobalParameters::instance().set<std::string>("logcapture.log.debug_classes", "-");
    TeamDeathmatch* mode = load<TeamDeathmatch>("RecordingTeamDeathmatch");
    EquipmentRequest equipment;
    for (unsigned n : {1u, 2u})
    {
        join(n);
        chooseTeam(n, 0);
        equipment.player = player(n);
        equipment.choices = {0, std::uint8_t(n == 1 ? 2 : 1), 0, 0};
        request(player(n), GCC_EQUIPMENT, equipment);
    }
    log_.clear();
    const unsigned added = mode->objects_added;
    for (int i = 0; i < 100; ++i)
        requestRespawn(1);
    EXPECT_EQ(nullptr, tankOf(1));
    EXPECT_EQ(1u, mode->objects_added - added);
    EXPECT_EQ(1u, log_.count("Server data error, ")) << log_.text();
    EXPECT_TRUE(log_.contains("secondary_weapon2")) << log_.text();

    requestRespawn(2);
    EXPECT_NE(nullptr, tankOf(2)) << "another choice spawns";
    equipment.player = player(1);
    equipment.choices = {0, 0, 0, 0};
    request(player(1), GCC_EQUIPMENT, equipment);
    requestRespawn(1);
    EXPECT_NE(nullptr, tankOf(1)) << "so does the player once it chooses another";
}
