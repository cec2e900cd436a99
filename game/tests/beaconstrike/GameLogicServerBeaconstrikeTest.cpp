/*
 * Plays the mode through on small written levels and checks both its state and the commands it
 * recorded. A typical test loads a level, joins players into teams, spawns tanks, places beacons
 * near them or near bases, clears the recorded commands and then triggers one event through a
 * tick, a key press, a hit or a kill. The order of these steps matters: the first team choice
 * starts the match, and loading and joining send commands of their own that would blur later
 * counts. The last two tests do without the fixture and exercise the team, the stage and the
 * command encoding directly.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BeaconstrikeTestSupport.h"
#include "Exception.h"
#include "players/PlayerInput.h"
#include "beaconstrike/BeaconstrikeCommands.h"
#include "beaconstrike/SpawnStageServer.h"
#include "rules/ProjectileHit.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeSphereGeom.h"
#include "rules/SpawnPos.h"

using namespace beaconstrike_test;
using namespace game_command;

namespace
{

// Three bases on the flat level: the first at (20, 64), the second and
// third close together at (60, 64) and (60, 90), so that one beacon between
// them covers both while neither covers the other. Attackers start beside the first, defenders beside the
// second and the third.
const std::string THREE_STAGES = "threestages";

// Adds the three-stage level and shorthand for the steps that the tests share. Stage numbers in
// the level text start at 1, while getStages(), respawn requests and stage_index count from 0.
class BeaconstrikeTest : public BeaconstrikeFixture
{
protected:
    void SetUp() override
    {
        BeaconstrikeFixture::SetUp();
        // The second and third bases are 26 m apart, beyond the radius of 20. Each start position
        // is clearly nearest to one base: (72, 92) is about 12 m from the third and 30 m from the
        // second, so the spawn positions split one to each.
        writeLevel(THREE_STAGES,
                   fixedBeacon(20, 64, "defender", 1) + fixedBeacon(60, 64, "defender", 2) +
                       fixedBeacon(60, 90, "defender", 3) + rules_test::startPos(8, 64, "attacker") +
                       rules_test::startPos(8, 50, "attacker") + rules_test::startPos(72, 64, "defender") +
                       rules_test::startPos(72, 92, "defender"));
    }

    // EXPECT_NE is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one. On a failed load the null pointer still reaches the caller.
    Beaconstrike* start()
    {
        Beaconstrike* mode = loadBeaconstrike(THREE_STAGES);
        EXPECT_NE(nullptr, mode);
        return mode;
    }

    // Joins the player into the team; the first choice starts the match.
    void joinTeam(unsigned n, std::uint8_t team)
    {
        join(n);
        chooseTeam(n, team);
    }

    // Goes through the respawn request as a player would, so a refused stage shows up as a null
    // tank and not as an exception.
    Tank* spawn(unsigned n, std::uint8_t stage)
    {
        requestRespawn(n, stage);
        return tankOf(n);
    }

    // Keeps the order of sending, which lets a test compare the positions of two commands.
    std::vector<std::uint8_t> types(const Beaconstrike& mode) const
    {
        std::vector<std::uint8_t> list;
        for (const rules_test::SentCommand& c : mode.sent)
            list.push_back(c.type);
        return list;
    }

    // Decodes the recorded payloads afresh on each call, so a test may call it several times on
    // the same recording.
    static std::vector<BaseConquered> conquered(const Beaconstrike& mode)
    {
        std::vector<BaseConquered> list;
        for (udpeer::BitStream& payload : mode.payloads(GSC_BASE_CONQUERED))
        {
            list.emplace_back();
            list.back().read(payload);
        }
        return list;
    }
    // Gives one entry per command sent, not per match: a win announced separately to two late
    // players yields two entries.
    static std::vector<std::uint8_t> winners(const Beaconstrike& mode)
    {
        std::vector<std::uint8_t> list;
        for (udpeer::BitStream& payload : mode.payloads(GSC_GAME_WON))
        {
            WinnerTeam won;
            won.read(payload);
            list.push_back(won.team);
        }
        return list;
    }

    // The beacon belongs to the attackers, the default team of addBeacon(). It joins the game
    // before it is deployed, so the mode already observes it when its state changes.
    Beacon* deployedAt(const Vector& at)
    {
        Beacon* beacon = addBeacon(at);
        beacon->setDeployed(true);
        return beacon;
    }

    static PlayerInput pickupKey(std::int32_t state)
    {
        PlayerInput input;
        input.pickup_beacon_ = state;
        return input;
    }
    // Hands the input straight to the mode. What a press does depends on the key state sent before
    // it, so tests send KS_UP between two presses that should both count.
    void press(Beaconstrike* mode, unsigned n, std::int32_t state)
    {
        mode->onPlayerInput(pm_->getPlayer(player(n)), pickupKey(state));
    }
};

TEST_F(BeaconstrikeTest, LoadingConquersTheFirstStageAndALaterPlayerHearsOfIt)
{
    Beaconstrike* mode = start();
    ASSERT_EQ(3u, mode->getStages().size());
    const SpawnStageServer& home = *mode->getStages()[0];
    EXPECT_FALSE(home.hasBeacon());
    ASSERT_NE(nullptr, home.getDispenser());
    // The base stands at z = 64 and the dispenser model has its spawn box 4 m further along z.
    EXPECT_NEAR(68.0f, home.getDispenser()->getTransform().getTranslation().z_, 1e-3f);
    EXPECT_TRUE(mode->getStages()[1]->hasBeacon());
    EXPECT_TRUE(mode->getStages()[2]->hasBeacon());

    // The attackers' fixed beacon stands 1.5 m above the old one.
    std::vector<Beacon*> attackers;
    for (Beacon* beacon : mode->getBoundary()->getBeacons())
        if (beacon->getTeamId() == TEAM_ATTACKER)
            attackers.push_back(beacon);
    ASSERT_EQ(1u, attackers.size());
    EXPECT_EQ(BS_FIXED, attackers[0]->getState());
    EXPECT_NEAR(2.5f, attackers[0]->getPosition().y_, 1e-3f);
    EXPECT_NEAR(20.0f, attackers[0]->getPosition().x_, 1e-3f);
    // Two defender beacons and the new attacker beacon. Were the conquered one still listed there
    // would be four.
    EXPECT_EQ(3u, mode->getBoundary()->getBeacons().size()) << "the old beacon has left";

    // Spawn positions went to the nearest base.
    EXPECT_EQ(2u, home.getSpawnPositions(TEAM_ATTACKER).size());
    EXPECT_EQ(1u, mode->getStages()[1]->getSpawnPositions(TEAM_DEFENDER).size());
    EXPECT_EQ(1u, mode->getStages()[2]->getSpawnPositions(TEAM_DEFENDER).size());

    // Sent to every connection, of which there is none yet.
    EXPECT_TRUE(pm_->getPlayers().empty());
    // Loading has already recorded a conquest command. Starting from this index keeps it apart
    // from what the joining player is told.
    const std::size_t before = mode->sent.size();
    join(1);
    std::vector<BaseConquered> told;
    for (std::size_t i = before; i < mode->sent.size(); ++i)
        if (mode->sent[i].type == GSC_BASE_CONQUERED)
        {
            EXPECT_EQ(player(1), mode->sent[i].target);
            EXPECT_EQ(unsigned(NCS_SINGLE), mode->sent[i].mode);
            told.emplace_back();
            udpeer::BitStream payload;
            payload.write(mode->sent[i].payload);
            told.back().read(payload);
        }
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ(0u, told[0].stage_index);
    EXPECT_EQ(TGS_BEFORE_MATCH_START, mode->getState()) << "only a team choice starts the match";
}

// Conquest spreads along a chain of beacons, each within RADIUS of the next, and both remaining
// bases have to fall in the same tick for the order of the two messages to matter.
TEST_F(BeaconstrikeTest, CoveringTheLastTwoBasesInOneTickSendsTheStageThenTheWin)
{
    Beaconstrike* mode = start();
    joinTeam(1, TEAM_ATTACKER);
    ASSERT_EQ(TGS_IN_PROGRESS, mode->getState());
    // A chain from the home base to a beacon between the last two.
    Beacon* near = deployedAt(Vector(35, 1, 70));
    // Distances over the ground, all under 20 m: home to near about 16.2, near to far about 15.5,
    // far to the second base about 14.1 and far to the third about 18.9. Without the near beacon
    // the far one would be about 31.6 m from home and cut off.
    Beacon* far = deployedAt(Vector(50, 1, 74));
    ASSERT_EQ(BS_DEPLOYED, near->getState());
    ASSERT_EQ(BS_DEPLOYED, far->getState());
    ASSERT_TRUE(far->isInsideRadius());
    const float time_left = mode->getScore().getTimeLeft();
    // Drops the conquest of the home base, which was reported at loading and again to the joining
    // player, so that the counts below concern this tick alone.
    mode->sent.clear();

    mode->tick(0.1f);

    const std::vector<std::uint8_t> sent = types(*mode);
    const auto stage = std::find(sent.begin(), sent.end(), GSC_BASE_CONQUERED);
    const auto won = std::find(sent.begin(), sent.end(), GSC_GAME_WON);
    ASSERT_NE(sent.end(), stage);
    ASSERT_NE(sent.end(), won);
    EXPECT_LT(stage, won);
    // Two bases fall but one conquest is sent: the first is announced as a stage, index 1, and the
    // last is announced as the win. The time grows by a single extension of 100 s as well; the
    // tolerance of 0.5 absorbs the tick of 0.1 s.
    ASSERT_EQ(1u, conquered(*mode).size());
    EXPECT_EQ(1u, conquered(*mode)[0].stage_index);
    EXPECT_EQ(std::vector<std::uint8_t>({TEAM_ATTACKER}), winners(*mode));
    EXPECT_NEAR(time_left + 100.0f, mode->getScore().getTimeLeft(), 0.5f);
    EXPECT_EQ(TGS_MATCH_OVER, mode->getState());
    EXPECT_EQ(TEAM_ATTACKER, mode->getWinnerTeam());
    EXPECT_EQ(1u, log_.count("Attackers team has won the match.\n"));
    for (const auto& s : mode->getStages())
        EXPECT_FALSE(s->hasBeacon());
}

TEST_F(BeaconstrikeTest, ConqueringOneOfThreeExtendsTheTimeAndTheMatchGoesOn)
{
    Beaconstrike* mode = start();
    joinTeam(1, TEAM_ATTACKER);
    // Over the ground the beacon is 20 m from the home base and 20 m from the second, just the
    // territory radius, and about 32.8 m from the third. One base falls and one stays, so there is
    // no win.
    deployedAt(Vector(40, 1, 64));
    mode->sent.clear();
    mode->tick(0.1f);
    ASSERT_EQ(1u, conquered(*mode).size());
    EXPECT_EQ(1u, conquered(*mode)[0].stage_index);
    EXPECT_TRUE(winners(*mode).empty());
    EXPECT_EQ(TGS_IN_PROGRESS, mode->getState());
    EXPECT_FALSE(mode->getStages()[1]->hasBeacon());
    EXPECT_NE(nullptr, mode->getStages()[1]->getDispenser());
    // The attackers may now respawn there, the defenders no longer.
    EXPECT_NO_THROW(mode->getRespawnPos(player(1), 1));
}

TEST_F(BeaconstrikeTest, TheDefendersWinWhenTheTimeRunsOutAndLateComersAreTold)
{
    Beaconstrike* mode = start();
    joinTeam(1, TEAM_DEFENDER);
    // Called directly so that the test need not let the match time run down.
    mode->onTimeLimitReached();
    EXPECT_EQ(std::vector<std::uint8_t>({TEAM_DEFENDER}), winners(*mode));
    EXPECT_EQ(TGS_MATCH_OVER, mode->getState());
    EXPECT_EQ(1u, log_.count("Defenders team has won the match.\n"));
    // Clears the commands but not the log. The two winner entries below therefore come from the
    // two joins, while the log count still covers the whole match.
    mode->sent.clear();
    join(2);
    join(3);
    ASSERT_EQ(std::vector<std::uint8_t>({TEAM_DEFENDER, TEAM_DEFENDER}), winners(*mode));
    EXPECT_EQ(1u, log_.count("Defenders team has won the match.\n")) << "the decision is logged once";
    for (const rules_test::SentCommand& c : mode->sent)
        if (c.type == GSC_GAME_WON)
        {
            EXPECT_TRUE(c.target == player(2) || c.target == player(3));
            EXPECT_EQ(unsigned(NCS_SINGLE), c.mode);
        }
}

// A team's name from the server's files is one line of the log whatever it
// holds.
TEST_F(BeaconstrikeTest, TheWinningTeamsNameIsLoggedAsOneLine)
{
    // The newline in the name would split the log entry in two and make its second half look like
    // an error of its own.
    GlobalParameters::instance().set<std::string>("team_defender.name", "Defenders\nERROR forged");
    Beaconstrike* mode = start();
    joinTeam(1, TEAM_DEFENDER);
    log_.clear();
    mode->onTimeLimitReached();
    // The newline has to appear as the four visible characters \x0a, on the same line as the rest
    // of the sentence.
    EXPECT_TRUE(log_.contains("Defenders\\x0aERROR forged team has won the match.\n")) << log_.text();
    EXPECT_FALSE(log_.contains("\nERROR forged")) << log_.text();
}

TEST_F(BeaconstrikeTest, RespawnsAreOnlyAtBasesOfThePlayersTeam)
{
    Beaconstrike* mode = start();
    joinTeam(1, TEAM_ATTACKER);
    joinTeam(2, TEAM_DEFENDER);
    join(3);
    // Stage indices count from 0: the attackers hold 0, the defenders 1 and 2. Stage 3 is one past
    // the end and 200 is far beyond it, and both have to be refused like a base of the other team.
    // Player 3 has joined without choosing a team and gets a different message.
    struct Case
    {
        unsigned player;
        unsigned stage;
        std::string refusal; // empty: allowed
    };
    const std::string invalid = " at invalid stage.";
    const std::vector<Case> cases = {
        {1, 0, ""},
        {1, 1, "Ignoring respawn for " + player(1).toString() + invalid},
        {1, 3, "Ignoring respawn for " + player(1).toString() + invalid},
        {2, 0, "Ignoring respawn for " + player(2).toString() + invalid},
        {2, 1, ""},
        {2, 200, "Ignoring respawn for " + player(2).toString() + invalid},
        {3, 0,
         player(3).toString() + " is assigned to no team in GameLogicServerBeaconstrike::getRespawnPos.\n"},
    };
    for (const Case& c : cases)
    {
        if (c.refusal.empty())
        {
            EXPECT_NO_THROW(mode->getRespawnPos(player(c.player), c.stage)) << c.player << " " << c.stage;
            continue;
        }
        // A plain try block is used in place of EXPECT_THROW because the text of the refusal is
        // compared as a whole.
        try
        {
            mode->getRespawnPos(player(c.player), c.stage);
            ADD_FAILURE() << "no refusal for " << c.player << " at " << c.stage;
        }
        catch (Exception& e)
        {
            EXPECT_EQ(c.refusal, e.getMessage());
        }
    }
    // Through the respawn request: the tank of the team's model at its base.
    Tank* tank = spawn(1, 0);
    ASSERT_NE(nullptr, tank);
    EXPECT_EQ("hornet", tank->getName());
    // The attackers' start positions have x = 8 and the defenders' x = 72, so this tells the two
    // sides apart.
    EXPECT_LT(tank->getPosition().x_, 15.0f);
    EXPECT_EQ(nullptr, spawn(2, 0)) << "a defender cannot spawn at the attackers' base";
}

TEST_F(BeaconstrikeTest, OnePressPicksUpOrPutsDownOnce)
{
    Beaconstrike* mode = start();
    joinTeam(1, TEAM_ATTACKER);
    Tank* tank = spawn(1, 0);
    ASSERT_NE(nullptr, tank);
    // Within the pickup radius of 6 m, and inside the home territory from either attacker start:
    // from (8, 64) the beacon is 9 m from the base, from (8, 50) about 16.6 m. That is why it can
    // be deployed here and rises when it is put down again.
    Beacon* beacon = addBeacon(tank->getPosition() + Vector(3, 0, 0));
    beacon->setDeployed(true);
    ASSERT_EQ(BS_DEPLOYED, beacon->getState());

    press(mode, 1, PlayerInput::KS_PRESSED);
    ASSERT_EQ(beacon, tank->getCarriedObject());
    EXPECT_EQ(BS_CARRIED, beacon->getState());
    EXPECT_EQ(1u, mode->count(GSC_BEACON_PICKUP));
    press(mode, 1, PlayerInput::KS_HELD);
    EXPECT_EQ(beacon, tank->getCarriedObject()) << "holding the key does not drop it again";

    press(mode, 1, PlayerInput::KS_UP);
    // Above the dropping threshold of 1, so the next press must leave the beacon on the tank. The
    // release before it makes sure that the press counts as a new one and that speed is the reason
    // for the refusal.
    tank->setLinearVel(Vector(5, 0, 0));
    press(mode, 1, PlayerInput::KS_PRESSED);
    EXPECT_EQ(beacon, tank->getCarriedObject()) << "too fast to put it down";

    press(mode, 1, PlayerInput::KS_UP);
    tank->setLinearVel(Vector(0, 0, 0));
    press(mode, 1, PlayerInput::KS_PRESSED);
    EXPECT_EQ(nullptr, tank->getCarriedObject());
    EXPECT_EQ(1u, mode->count(GSC_BEACON_DROP));
    // Put down inside the home territory: it rises.
    EXPECT_EQ(BS_RISING, beacon->getState());
}

// Each pickup and drop goes to every player. A player who presses and lets
// go of the key in every input it sends toggles a few times per flood
// interval: the bystander hears of those few and the log gets one line. The
// next interval lets the player toggle again.
TEST_F(BeaconstrikeTest, PickupAndDropFloodsReachABystanderAFewTimesPerInterval)
{
    Beaconstrike* mode = start();
    joinTeam(1, TEAM_ATTACKER);
    joinTeam(2, TEAM_DEFENDER);
    Tank* tank = spawn(1, 0);
    ASSERT_NE(nullptr, tank);
    Beacon* beacon = addBeacon(tank->getPosition() + Vector(3, 0, 0));
    tank->setLinearVel(Vector(0, 0, 0));
    // Set before the log is cleared, because the check below counts line ends and would take in a
    // line from any source.
    GlobalParameters::instance().set<std::string>("logcapture.log.debug_classes", "-");
    mode->sent.clear();
    log_.clear();
    // Without a limit these presses would send 3000 pickups and drops to each player. The loop
    // does not call advance(), so no new interval is asked for in between.
    for (int i = 0; i < 3000; ++i)
    {
        press(mode, 1, PlayerInput::KS_PRESSED);
        press(mode, 1, PlayerInput::KS_UP);
    }
    const std::size_t toggles = mode->count(GSC_BEACON_PICKUP) + mode->count(GSC_BEACON_DROP);
    EXPECT_GE(toggles, 2u) << "a player can pick up and put down";
    EXPECT_LE(toggles, 10u);
    EXPECT_LT(rules_test::bytesTo(player(2), mode->sent), 300u);
    EXPECT_EQ(1u, log_.count("\n")) << log_.text();
    EXPECT_EQ(1u, log_.count("Refusing a beacon pickup or drop of flooder")) << log_.text();

    rules_test::RulesFixture::advance(4.0f);
    // Putting a beacon down needs a slow tank, and the simulation has just run for a while.
    tank->setLinearVel(Vector(0, 0, 0));
    // How many toggles got through is not fixed, so the beacon may be on the tank or on the ground
    // by now. The test notes which and expects the opposite after one more press.
    const bool carried = tank->getCarriedObject() == beacon;
    press(mode, 1, PlayerInput::KS_UP);
    press(mode, 1, PlayerInput::KS_PRESSED);
    EXPECT_NE(carried, tank->getCarriedObject() == beacon) << "the next interval toggles again";
}

// Calls pickupBeacon() directly, which leaves key states and the flood limit out of the picture.
TEST_F(BeaconstrikeTest, OnlyOwnOrOwnerlessBeaconsInReachArePickedUpTheEarlierOfTwoAtOneDistance)
{
    Beaconstrike* mode = start();
    joinTeam(1, TEAM_ATTACKER);
    Tank* tank = spawn(1, 0);
    ASSERT_NE(nullptr, tank);
    const Vector at = tank->getPosition();
    // Two beacons that must both be passed over: the nearer, at 2 m, belongs to the other team,
    // and the team's own, at 6.5 m, is outside the pickup radius of 6.
    addBeacon(at + Vector(2, 0, 0), TEAM_DEFENDER);
    addBeacon(at + Vector(0, 0, 6.5f), TEAM_ATTACKER);
    mode->pickupBeacon(tank);
    EXPECT_EQ(nullptr, tank->getCarriedObject());

    // Both new beacons are 4 m away. The ownerless one was added first and wins, so having the
    // tank's own team gives the other no preference at equal distance.
    Beacon* first = addBeacon(at + Vector(0, 0, 4), INVALID_TEAM_ID);
    addBeacon(at + Vector(0, 0, -4), TEAM_ATTACKER);
    mode->pickupBeacon(tank);
    EXPECT_EQ(first, tank->getCarriedObject());
}

TEST_F(BeaconstrikeTest, KillingACarrierDestroysItsBeaconAndPaysForBoth)
{
    Beaconstrike* mode = start();
    joinTeam(1, TEAM_ATTACKER);
    joinTeam(2, TEAM_DEFENDER);
    Tank* carrier = spawn(1, 0);
    ASSERT_NE(nullptr, carrier);
    Beacon* beacon = addBeacon(carrier->getPosition() + Vector(2, 0, 0));
    mode->pickupBeacon(carrier);
    ASSERT_EQ(beacon, carrier->getCarriedObject());
    // Noted before the kill so that the id in the explosion command can be compared with it
    // afterwards.
    const std::uint16_t beacon_id = beacon->getId();
    mode->sent.clear();

    mode->killTank(KK_SPLASH_CANNON, carrier, player(2));

    const std::vector<std::uint8_t> sent = types(*mode);
    const auto drop = std::find(sent.begin(), sent.end(), GSC_BEACON_DROP);
    const auto explosion = std::find(sent.begin(), sent.end(), GSC_BEACON_EXPLOSION);
    ASSERT_NE(sent.end(), drop);
    ASSERT_NE(sent.end(), explosion);
    // The drop has to come first, so that receivers detach the beacon from its tank before they
    // are told that it exploded.
    EXPECT_LT(drop, explosion);
    udpeer::BitStream payload = mode->payloads(GSC_BEACON_EXPLOSION).front();
    ObjectId exploded;
    exploded.read(payload, "beacon explosion");
    EXPECT_EQ(beacon_id, exploded.id);
    // The kill marks the beacon for deletion and does not delete it at once, which is why the
    // pointer can still be read here.
    EXPECT_TRUE(beacon->isScheduledForDeletion());
    // 2 for the kill, 2 for the beacon, 2 for its carrier.
    EXPECT_EQ(6u, mode->getScore().getPlayerScore(player(2))->getUpgradePoints());
    EXPECT_EQ(1u, mode->getScore().getPlayerScore(player(2))->getKills());
}

TEST_F(BeaconstrikeTest, ALateComerSeesWhatIsCarriedAndALeavingCarrierDropsIt)
{
    Beaconstrike* mode = start();
    joinTeam(1, TEAM_ATTACKER);
    Tank* carrier = spawn(1, 0);
    ASSERT_NE(nullptr, carrier);
    Beacon* beacon = addBeacon(carrier->getPosition() + Vector(2, 0, 0));
    mode->pickupBeacon(carrier);
    ASSERT_EQ(beacon, carrier->getCarriedObject());
    mode->sent.clear();

    join(2);
    std::vector<std::uint8_t> told;
    for (const rules_test::SentCommand& c : mode->sent)
        if (c.target == player(2) && c.mode == NCS_SINGLE && c.type >= GSC_BEACON_PICKUP)
            told.push_back(c.type);
    EXPECT_EQ(std::vector<std::uint8_t>({GSC_BEACON_PICKUP, GSC_BEACON_CONNECTIONS, GSC_BASE_CONQUERED}),
              told);
    BeaconPickup pickup;
    udpeer::BitStream payload = mode->payloads(GSC_BEACON_PICKUP).front();
    pickup.read(payload);
    EXPECT_EQ(carrier->getId(), pickup.tank);
    EXPECT_EQ(beacon->getId(), pickup.beacon);

    // Leaving is a different path from being killed: the beacon is dropped and remains, where a
    // kill would have destroyed it.
    pm_->removePlayer(player(1));
    EXPECT_EQ(1u, mode->count(GSC_BEACON_DROP));
    EXPECT_NE(BS_CARRIED, beacon->getState());
    EXPECT_FALSE(beacon->isScheduledForDeletion()) << "the beacon stays in the game";
}

// The kill scoring of team deathmatch, without team scores.
TEST_F(BeaconstrikeTest, KillsTeamKillsAndDeathsWithoutKillerScoreAsInTeamDeathmatch)
{
    // One row per way to die, with the scores expected afterwards. In the team kill player 1
    // shoots player 2 of the same team: the killer goes to -1 without a kill or upgrade points,
    // and the victim keeps 0 but has one death. Without a killer the victim pays the point and one
    // score command is sent, not two.
    struct Case
    {
        const char* name;
        unsigned victim;
        unsigned killer; // player number, 0 for none
        std::int16_t killer_score;
        std::uint16_t killer_kills;
        std::uint16_t killer_upgrade_points;
        std::int16_t victim_score;
        std::size_t scores_sent;
    };
    // Players 1 and 2 attack, 3 defends.
    const Case cases[] = {
        {"enemy kill", 3, 1, 2, 1, 2, 0, 2},
        {"team kill", 2, 1, -1, 0, 0, 0, 2},
        {"death without killer", 2, 0, 0, 0, 0, -1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Beaconstrike* mode = start();
        joinTeam(1, TEAM_ATTACKER);
        joinTeam(2, TEAM_ATTACKER);
        joinTeam(3, TEAM_DEFENDER);
        ASSERT_NE(nullptr, spawn(1, 0));
        ASSERT_NE(nullptr, spawn(2, 0));
        ASSERT_NE(nullptr, spawn(3, 1));
        mode->sent.clear();

        // Number 0 in the table becomes the unassigned id, which stands for a death without a
        // killer.
        mode->killTank(KK_OTHER, tankOf(c.victim), c.killer ? player(c.killer) : udpeer::UNASSIGNED);
        const PlayerScore* victim = mode->getScore().getPlayerScore(player(c.victim));
        EXPECT_EQ(1u, victim->getDeaths());
        EXPECT_EQ(c.victim_score, victim->getScore());
        if (c.killer)
        {
            const PlayerScore* killer = mode->getScore().getPlayerScore(player(c.killer));
            EXPECT_EQ(c.killer_score, killer->getScore());
            EXPECT_EQ(c.killer_kills, killer->getKills());
            EXPECT_EQ(c.killer_upgrade_points, killer->getUpgradePoints());
        }
        EXPECT_EQ(c.scores_sent, mode->count(GSC_SCORE));
        // Frees the player numbers, since the next row loads the level again and joins the same
        // three.
        for (unsigned n = 1; n <= 3; ++n)
            pm_->removePlayer(player(n));
    }
}

TEST_F(BeaconstrikeTest, EveryDefenderDeathFillsTheAttackersQueueSuicideToo)
{
    Beaconstrike* mode = start();
    joinTeam(1, TEAM_DEFENDER);
    joinTeam(2, TEAM_ATTACKER);
    Tank* defender = spawn(1, 1);
    Tank* attacker = spawn(2, 0);
    ASSERT_NE(nullptr, defender);
    ASSERT_NE(nullptr, attacker);
    // Taken as the base of both comparisons, so that the test does not depend on what the queue
    // already held.
    const float queue = mode->getTeam(TEAM_ATTACKER).getBeaconQueue();
    mode->killTank(KK_OTHER, defender, player(1));
    EXPECT_NEAR(queue + 0.25f, mode->getTeam(TEAM_ATTACKER).getBeaconQueue(), 1e-5f);
    // The death of an attacker must not add to the attackers' own queue, so the expected value is
    // the same as before.
    mode->killTank(KK_OTHER, attacker, udpeer::UNASSIGNED);
    EXPECT_NEAR(queue + 0.25f, mode->getTeam(TEAM_ATTACKER).getBeaconQueue(), 1e-5f);
}

TEST_F(BeaconstrikeTest, DispensersGiveWholeBeaconsOneAtATimeWhileTheirSpotIsFree)
{
    Beaconstrike* mode = start();
    joinTeam(1, TEAM_ATTACKER);
    auto countDispensed = [&] {
        unsigned n = 0;
        // The comparison yields 0 or 1, so the sum is the number of beacons still waiting where
        // they were dispensed.
        for (Beacon* beacon : mode->getBoundary()->getBeacons())
            n += beacon->getState() == BS_DISPENSED;
        return n;
    };
    ServerTeam& attackers = mode->getTeam(TEAM_ATTACKER);
    // Brings the queue to 0.99 whatever it holds now, just short of a whole beacon.
    attackers.addBeacons(0.99f - attackers.getBeaconQueue());
    mode->tick(0.1f);
    EXPECT_EQ(0u, countDispensed());
    // 0.99 + 1.02 = 2.01, enough for two beacons. One is handed out and takes 1 from the queue,
    // and the second has to wait because the first still occupies the spot, which leaves 1.01.
    attackers.addBeacons(1.02f);
    mode->tick(0.1f);
    EXPECT_EQ(1u, countDispensed());
    mode->tick(0.1f);
    EXPECT_EQ(1u, countDispensed()) << "the new beacon takes the spot";
    EXPECT_NEAR(1.01f, attackers.getBeaconQueue(), 1e-4f);
}

TEST_F(BeaconstrikeTest, HitsDamageBeaconsAndTheLastOneDestroysThem)
{
    Beaconstrike* mode = start();
    joinTeam(1, TEAM_DEFENDER);
    // An attacker beacon, by the default of addBeacon(), hit by a defender. The destruction
    // therefore earns the upgrade points for an enemy beacon.
    Beacon* beacon = addBeacon(Vector(30, 1, 30));
    beacon->setState(false);
    ProjectileHit hit;
    hit.owner = player(1);
    hit.section = "splash_cannon";
    physics::CollisionInfo contact;
    mode->sent.clear();
    mode->handleProjectileHit(hit, beacon, 1.0f, contact, true);
    EXPECT_EQ(70u, beacon->getHitpoints());
    ASSERT_EQ(1u, mode->count(GSC_HIT)) << "one hit message for one shot";
    Hit message;
    udpeer::BitStream payload = mode->payloads(GSC_HIT).front();
    message.read(payload);
    EXPECT_EQ(TK_BEACON, message.target_kind);
    EXPECT_EQ(HK_DIRECT_SPLASH_CANNON, message.hit_kind);
    // The damage scales with the strength passed in: 100 - 30 = 70 after the full hit, then 70 -
    // 15 = 55 after this half one.
    mode->handleProjectileHit(hit, beacon, 0.5f, contact, true);
    EXPECT_EQ(55u, beacon->getHitpoints());
    // The first of these leaves 25 hitpoints and the second, at 30, takes more than remain. The
    // beacon has to be destroyed, with one explosion, and the unsigned hitpoints must not wrap
    // round.
    for (int i = 0; i < 2; ++i)
        mode->handleProjectileHit(hit, beacon, 1.0f, contact, true);
    EXPECT_TRUE(beacon->isScheduledForDeletion());
    EXPECT_EQ(1u, mode->count(GSC_BEACON_EXPLOSION));
    EXPECT_EQ(2u, mode->getScore().getPlayerScore(player(1))->getUpgradePoints()) << "an enemy beacon";

    // Fixed beacons ignore every hit.
    Beacon* base = mode->getStages()[1]->getBeacon();
    mode->handleProjectileHit(hit, base, 1.0f, contact, true);
    EXPECT_EQ(100u, base->getHitpoints());
}

TEST_F(BeaconstrikeTest, LevelErrorsAreLoggedAndTheObjectIgnored)
{
    // One correct base followed by one object per fault: unknown team, stage 0, no stage, a stage
    // far too high, an object that is no beacon, and an attacker base. Loading has to get past
    // each of them, since a failure at one would hide the messages of those after it.
    writeLevel("faulty", fixedBeacon(20, 64, "defender", 1) + fixedBeacon(40, 64, "invader", 2) +
                             fixedBeacon(60, 64, "defender", 0) + fixedBeacon(80, 64, "defender", -1) +
                             fixedBeacon(90, 64, "defender", 100000) + "  <Object name=\"start_marker\">" +
                             rules_test::transform(10, 5, 10) +
                             "<Properties><section name=\"logic\"><variable name=\"role\" "
                             "value=\"fixed_beacon\" type=\"string\" /><variable name=\"team\" "
                             "value=\"defender\" type=\"string\" /></section></Properties></Object>\n" +
                             fixedBeacon(100, 64, "attacker", 2));
    Beaconstrike* mode = loadBeaconstrike("faulty");
    ASSERT_NE(nullptr, mode);
    EXPECT_TRUE(log_.contains("Invalid team: invader for body ")) << log_.text();
    EXPECT_TRUE(log_.contains("stage numbering starts with 1")) << log_.text();
    EXPECT_TRUE(log_.contains("has no stage number \"logic.stage\"")) << log_.text();
    EXPECT_TRUE(log_.contains("is beyond the last stage")) << log_.text();
    EXPECT_TRUE(log_.contains("has role \"fixed beacon\" but is no Beacon.\n")) << log_.text();
    EXPECT_TRUE(log_.contains("attacker fixed beacon found. Is this intentional?\n")) << log_.text();
    // Stage 1 went to the later stage-0 and stage-less beacons in turn; the
    // only other claims were refused: one stage, conquered as the home.
    ASSERT_EQ(1u, mode->getStages().size());
    EXPECT_FALSE(mode->getStages()[0]->hasBeacon());
}

TEST_F(BeaconstrikeTest, ALevelWithoutBasesLoadsButNobodyRespawns)
{
    writeLevel("empty", rules_test::startPos(10, 10, "attacker"));
    Beaconstrike* mode = loadBeaconstrike("empty");
    ASSERT_NE(nullptr, mode);
    EXPECT_TRUE(log_.contains("No defender fixed beacons!\n"));
    EXPECT_TRUE(mode->getStages().empty());
    joinTeam(1, TEAM_ATTACKER);
    // With no stages even index 0 is out of range, so the request must end in a refusal and not in
    // a look at the first stage.
    EXPECT_EQ(nullptr, spawn(1, 0));
    EXPECT_TRUE(log_.contains("No conquerable base")) << log_.text();
    // Nothing is checked after this tick: it has to get through an empty list of stages without
    // failing.
    mode->tick(0.1f);
}

TEST(SpawnStageAndTeam, WholeBeaconsAreTakenAndFractionsStay)
{
    // These tests run without the fixture, so nobody has set the parameters for them. The initial
    // queue has to be in place before the team is constructed, as the checks right after it
    // already expect 0.99.
    rules_test::setRulesParameters();
    setBeaconstrikeParameters();
    GlobalParameters::instance().set<float>("server.logic_beaconstrike.num_initial_beacons", 0.99f);
    ServerTeam team;
    EXPECT_FALSE(team.takeBeacon());
    EXPECT_NEAR(0.99f, team.getBeaconQueue(), 1e-6f);
    // 0.99 + 0.02 = 1.01, so one beacon can be taken and about 0.01 stays for the next. Taking
    // must subtract 1 and not empty the queue.
    team.addBeacons(0.02f);
    EXPECT_TRUE(team.takeBeacon());
    EXPECT_NEAR(0.01f, team.getBeaconQueue(), 1e-5f);
    EXPECT_FALSE(team.takeBeacon());
    team.setSection("team_attacker");
    // A stage keeps a dispenser handed to it again.
    SpawnStageServer stage;
    physics::OdeSimulator simulator("stage", physics::OdeSimulator::Settings());
    physics::OdeCollisionSpace space("space", false);
    auto geom = std::make_unique<physics::OdeSphereGeom>(1.0f, true);
    stage.setDispenser(std::make_unique<SpawnPos>(std::move(geom), &space, nullptr, "Attackers"));
    SpawnPos* dispenser = stage.getDispenser();
    // For a moment two smart pointers hold the same object. A plain move assignment in the stage
    // would delete the old dispenser and keep a pointer to freed memory, so the stage has to
    // notice that it is handed what it already owns. The team name read below uses the object
    // again.
    stage.setDispenser(std::unique_ptr<SpawnPos>(dispenser));
    EXPECT_EQ(dispenser, stage.getDispenser());
    EXPECT_EQ("Attackers", stage.getDispenser()->getTeamName());
    EXPECT_EQ("hornet", team.getTankName());
    EXPECT_EQ("beacon_a", team.getBeaconName());
}

TEST(SpawnStageAndTeam, BeaconCommandsRoundTripAndShortOnesAreRefused)
{
    BeaconConnections connections;
    // The last pair contains 65535, the largest 16-bit value, to show that ids survive at full
    // width.
    connections.connections = {{1, 2}, {3, 4}, {65535, 0}};
    udpeer::BitStream stream;
    connections.write(stream);
    BeaconConnections read;
    read.read(stream);
    EXPECT_EQ(connections.connections, read.connections);

    udpeer::BitStream lying;
    // A count of 5000 connections followed by a single 16-bit value. The read must throw when the
    // data does not cover the count, and must leave the connections from the earlier read as they
    // were.
    lying.write(std::uint16_t(5000));
    lying.write(std::uint16_t(1));
    EXPECT_THROW(read.read(lying), Exception);
    EXPECT_EQ(connections.connections, read.connections);

    // Two different numbers, so that a read that swaps tank and beacon would be noticed.
    BeaconPickup pickup{7, 9};
    udpeer::BitStream p;
    pickup.write(p);
    BeaconPickup back;
    back.read(p);
    EXPECT_EQ(7u, back.tank);
    EXPECT_EQ(9u, back.beacon);
    udpeer::BitStream empty;
    EXPECT_THROW(back.read(empty), Exception);
}

} // namespace
