// The soccer rules on a small flat pitch: goals and their credits, the
// touches of the ball, its respawn, its state relative to a tank, kick-off
// and the end of the match.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RulesTestSupport.h"
#include "ranking/MatchEventsSoccer.h"
#include "ranking/StatisticsSoccer.h"
#include "rules/GameLogicServerSoccer.h"
#include "rules/SoccerBall.h"
#include "weapons/WeaponSystem.h"

using namespace rules_test;
using namespace game_command;

namespace
{

// Runs the server's soccer rules on a small generated pitch, with players who exist only as
// addresses and a logic object that records the commands it sends. The fixture writes the models,
// parameters and level. startMatch() then loads the pitch, seats the players and waits for the
// kick-off ball, so it has to come before a test asks for a tank or the ball. From there the tests
// feed in touches, goals and contacts directly or let scheduler time pass, and read the outcome
// from the score, the ball and the recorded commands. Tests that loop over cases start a new match
// per case and remove the players at the end of the round, because the next round joins the same
// addresses again.
class Soccer : public Recording<GameLogicServerSoccer>
{
public:
    using GameLogicServerSoccer::onBallContact;
    using GameLogicServerSoccer::onClawContact;
    using GameLogicServerSoccer::onGoalSensor;
};

// These delays are written into the global parameters by SetUp() and also used to work out how
// long the tests wait, so a changed value stays in step on both sides.
constexpr float GOAL_RESTART_DELAY = 3.0f;
constexpr float CLEAR_ASSIST_DELAY = 5.0f;
constexpr float CLEAR_NO_OWN_GOAL_DELAY = 2.0f;
constexpr float REGENERATION_DT = 1.0f;
// The height equals the 0.6 radius of the ball model written below, so the lowest point of a ball
// placed here is at y = 0.
const Vector BALL_SPAWN(64, 0.6f, 64);
// A goal belongs to the team that defends it: a ball in the blue goal scores for red, and one in
// the red goal scores for blue.
const Vector BLUE_GOAL(8, 1, 64);
const Vector RED_GOAL(120, 1, 64);

// The spherical counterpart of the support code's box helper. A shape with the sensor flag set
// reports overlaps to the rules, while one without it can take part in physical contacts.
std::string sphere(const std::string& name, float radius, float mass, bool sensor)
{
    std::ostringstream s;
    s << "  <Shape name=\"" << name << "\" type=\"sphere\" sensor=\"" << (sensor ? 1 : 0)
      << "\" mass_only=\"0\" bounciness=\"0.5\" mass=\"" << mass << "\" friction=\"0.5\">\n"
      << "    <Dimensions radius=\"" << radius << "\" />\n  </Shape>\n";
    return s.str();
}

std::string object(const std::string& name, const Vector& at)
{
    return "  <Object name=\"" + name + "\">" + transform(at.x_, at.y_, at.z_) + "</Object>\n";
}

class SoccerTest : public RulesFixture
{
protected:
    static constexpr const char* PITCH = "soccer_test_pitch";

    void SetUp() override
    {
        RulesFixture::SetUp();
        // SetUp() runs before each test but the class loader outlives them, so the function-local
        // static keeps the registration to one per process.
        static const bool registered = [] {
            dyn_class_loading::ClassLoader<GameLogicServer>::instance().registerClass(
                "GameLogicServerRecordingSoccer", [] { return new Soccer(); });
            return true;
        }();
        (void)registered;
        GlobalParameters& p = GlobalParameters::instance();
        // The factors are picked so that results are easy to work out by hand. The shell test, for
        // instance, expects 4 * 0.25 = 1 from the cannon's slowdown factor.
        p.set<float>("soccer.logic.goal_restart_delay", GOAL_RESTART_DELAY);
        p.set<float>("soccer.logic.ball_dampening_factor", 0.5f);
        p.set<float>("soccer.logic.regeneration_dt", REGENERATION_DT);
        p.set<float>("soccer.logic.clear_assist_delay", CLEAR_ASSIST_DELAY);
        p.set<float>("soccer.logic.clear_no_own_goal_delay", CLEAR_NO_OWN_GOAL_DELAY);
        p.set<float>("soccer.logic.tractor_slowdown_factor", 0.5f);
        p.set<float>("soccer.logic.tractor_acc_factor", 4.0f);
        p.set<float>("soccer_cannon.slowdown_factor", 0.25f);
        p.set<std::string>("team_soccer_blue.name", "Blue");
        p.set<std::string>("team_soccer_blue.tank_name", "dribbler");
        p.set<std::string>("team_soccer_red.name", "Red");
        p.set<std::string>("team_soccer_red.tank_name", "dribbler");

        using namespace tank_test;
        // A tank with a claw across its nose (its front is -z).
        writeText("data/models/dribbler.xml",
                  rigidBody(false, box("s_body", Vector(3, 1, 4), 1000.0f) +
                                       box("sensor", Vector(3, 1, 4), 0.0f, Vector(), true) +
                                       box("claw", Vector(3, 0.4f, 0.4f), 20.0f, Vector(0, -0.2f, -2.2f)) +
                                       downRay("s_wheel1", Vector(-1.2f, 0, -1.6f)) +
                                       downRay("s_wheel2", Vector(1.2f, 0, -1.6f)) +
                                       downRay("s_wheel3", Vector(-1.2f, 0, 1.6f)) +
                                       downRay("s_wheel4", Vector(1.2f, 0, 1.6f)) + turretMarkers()));
        writeText("data/models/dribbler-d.xml", rigidBody(false, box("wreck", Vector(3, 1, 4), 1000.0f)));
        // Two concentric spheres share the ball's body: the solid "ball", which carries the mass
        // and meets tanks and claws, and the massless "ball_sensor", which the goal and half
        // sensors are tested against. The tests look both up by these names.
        writeText(
            "data/models/soccerball.xml",
            rigidBody(false, sphere("ball", 0.6f, 20.0f, false) + sphere("ball_sensor", 0.6f, 0.0f, true)));
        writeText("data/models/spawn_pos_ball.xml", rigidBody(true, box("marker", Vector(1, 1, 1), 1.0f)));
        // Each goal: a sensor box behind the goal line, and a back wall.
        for (const char* goal : {"g_blue_s", "g_red_s"})
            writeText(std::string("data/models/test_") + goal + ".xml",
                      rigidBody(true, box(goal, Vector(4, 2, 8), 1.0f, Vector(), true)));
        // Each half is 64 wide and is placed at x = 32 or x = 96 below, so the two cover 0 to 64
        // and 64 to 128 and meet on the line where the ball spawns.
        for (const char* half : {"half_blue_s", "half_red_s"})
            writeText(std::string("data/models/test_") + half + ".xml",
                      rigidBody(true, box(half, Vector(64, 10, 128), 1.0f, Vector(), true)));
        writeText("data/config/tanks.xml",
                  parameterFile(section(defaultTankValues()) + superSection("hornet", "") +
                                superSection("brummbaer", "") + superSection("dribbler", "")));
        // Builds a section name for four choices in each of the four slots, "primary_weapon0" to
        // "second_skill3". The equipment test expects choices as high as 3, so a shorter list
        // would leave that one undefined.
        std::vector<std::pair<std::string, unsigned>> equipment;
        for (const char* slot : {"primary_weapon", "secondary_weapon", "first_skill", "second_skill"})
            for (unsigned choice = 0; choice < 4; ++choice)
                equipment.emplace_back(slot + std::to_string(choice), 0);
        writeText("data/config/equipment.xml", tankSections(equipment));

        // The blue start positions share x = 30 and the red ones x = 98, which lets the spawn test
        // recognise a team by x alone. The last position names no team and must not be handed to a
        // player who has one.
        writeLevel(PITCH,
                   object("spawn_pos_ball", BALL_SPAWN) + object("test_g_blue_s", BLUE_GOAL) +
                       object("test_g_red_s", RED_GOAL) + object("test_half_blue_s", Vector(32, 0, 64)) +
                       object("test_half_red_s", Vector(96, 0, 64)) + startPos(30, 50, "team_soccer_blue") +
                       startPos(30, 78, "team_soccer_blue") + startPos(98, 50, "team_soccer_red") +
                       startPos(98, 78, "team_soccer_red") + startPos(64, 20));
    }

    // Logic ticks until the condition holds, at most the seconds given.
    static bool advanceUntil(const std::function<bool()>& done, float seconds)
    {
        // The condition is tested before each tick, so one that already holds costs no time. The
        // test after the loop catches a condition that the last tick made true.
        for (float t = 0.0f; t < seconds; t += 0.05f)
        {
            if (done())
                return true;
            Scheduler::instance().update(0.05f);
        }
        return done();
    }

    // The name given here is the registered class name without its "GameLogicServer" prefix.
    Soccer* loadPitch() { return load<Soccer>("RecordingSoccer", PITCH); }

    // Players 1 and 2 blue, 3 and 4 red (as many as given), each with a tank.
    Soccer* startMatch(unsigned players = 4)
    {
        // With one or two players there is no red side, so the match stays in its waiting state
        // and the ball check below is skipped. Such callers have to start the match themselves.
        Soccer* logic = loadPitch();
        for (unsigned n = 1; n <= players; ++n)
        {
            // The order matters: a player must have joined before choosing a team, and needs a
            // team before a tank can be placed on one of that team's start positions.
            join(n);
            chooseTeam(n, n <= 2 ? GameLogicServerSoccer::TEAM_BLUE : GameLogicServerSoccer::TEAM_RED);
            requestRespawn(n);
        }
        // The kick-off takes the ball off and brings a fresh one.
        if (logic->getState() == TGS_IN_PROGRESS)
        {
            // This is an EXPECT because gtest's ASSERT macros only work in functions returning
            // void. A missing ball therefore does not stop the caller, and tests that use the ball
            // check the pointer again.
            EXPECT_TRUE(
                advanceUntil([&] { return logic->getSoccerBall() != nullptr; }, GOAL_RESTART_DELAY + 0.1f));
        }
        return logic;
    }

    // Needs at least one recorded goal command, since back() on an empty list is undefined.
    // Callers assert the count first.
    static Goal lastGoal(const Soccer& logic)
    {
        Goal goal;
        goal.read(logic.payloads(GSC_GOAL).back());
        return goal;
    }
};

} // namespace

// Sets up the last two touches for each case, scores directly through goalScored() and compares
// points, goals, assists, the goal command and the score lines with the table.
TEST_F(SoccerTest, AGoalCreditsTheShooterAndAnAssistantOfTheScoringTeam)
{
    // Players 1 and 2 are blue, 3 and 4 red; 0 names nobody.
    struct Case
    {
        const char* name;
        // Player numbers in the order of their touches. A 0 skips that touch, which leaves the
        // rules with one toucher or none.
        unsigned previous, last;
        std::uint8_t scoring_team;
        std::uint32_t kind;
        // This is who the command names, not who earns an assist: in the own goal after a red
        // touch it is player 4, whose assist count stays 0.
        unsigned credited_assistant; // the assistant address of the goal command
        // A goal is worth 2 points, an assist 1 and an own goal -2. The team score goes up by one
        // whichever way the goal was credited.
        std::vector<int> points;     // per player 1..4
        std::vector<int> goals;
        std::vector<int> assists;
    };
    // The own goal cases differ only in the touch before. With blue's player 1 before red's player
    // 3, player 1 gets the goal and 2 points and player 3 loses nothing. With red's player 4
    // before him, or nobody, player 3 gets -2 and no goal is credited.
    const Case cases[] = {
        {"blue shooter, blue assistant",
         2,
         1,
         0,
         Goal::GK_ORDINARY,
         2,
         {2, 1, 0, 0},
         {1, 0, 0, 0},
         {0, 1, 0, 0}},
        {"blue shooter, red before him",
         3,
         1,
         0,
         Goal::GK_ORDINARY,
         0,
         {2, 0, 0, 0},
         {1, 0, 0, 0},
         {0, 0, 0, 0}},
        {"red own goal after a blue touch",
         1,
         3,
         0,
         Goal::GK_CREDITED_TO_PREVIOUS,
         1,
         {2, 0, 0, 0},
         {1, 0, 0, 0},
         {0, 0, 0, 0}},
        {"red own goal after a red touch",
         4,
         3,
         0,
         Goal::GK_OWN_GOAL,
         4,
         {0, 0, -2, 0},
         {0, 0, 0, 0},
         {0, 0, 0, 0}},
        {"red own goal alone", 0, 3, 0, Goal::GK_OWN_GOAL, 0, {0, 0, -2, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"red shooter, red assistant",
         4,
         3,
         1,
         Goal::GK_ORDINARY,
         4,
         {0, 0, 2, 1},
         {0, 0, 1, 0},
         {0, 0, 0, 1}},
        {"nobody touched it", 0, 0, 1, Goal::GK_ORDINARY, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Soccer* logic = startMatch();
        ASSERT_EQ(TGS_IN_PROGRESS, logic->getState());
        // The earlier toucher goes first, because the next touch by another player moves him into
        // the previous place.
        if (c.previous)
            logic->touchBall(player(c.previous));
        if (c.last)
            logic->touchBall(player(c.last));
        // The goal refills the tanks and cools their weapons.
        Tank* tank = tankOf(1);
        ASSERT_NE(tank, nullptr);
        // Low hitpoints and a warm weapon make the refill visible; a fresh tank would pass the
        // checks at the end even if the goal did nothing to it.
        tank->setHitpoints(10, false);
        tank->getWeaponSystems()[0]->setHeat(0.7f);
        // Drops the commands of joining and kick-off, so the counts below cover this goal alone.
        logic->sent.clear();

        // Called without moving the ball, which is why the goal command is expected to carry a
        // ball position close to the spawn point.
        logic->goalScored(c.scoring_team);

        for (unsigned n = 1; n <= 4; ++n)
        {
            SCOPED_TRACE(n);
            const PlayerScore& score = *logic->getScore().getPlayerScore(player(n));
            EXPECT_EQ(c.points[n - 1], score.getScore());
            EXPECT_EQ(c.goals[n - 1], score.getGoals());
            EXPECT_EQ(c.assists[n - 1], score.getAssists());
        }
        EXPECT_EQ(1, logic->getScore().getTeamScore(c.scoring_team)->getScore());
        // The subtraction promotes to int, so the other team's number is cast back to the id type.
        EXPECT_EQ(0, logic->getScore().getTeamScore(std::uint8_t(1 - c.scoring_team))->getScore());
        ASSERT_EQ(1u, logic->count(GSC_GOAL));
        const Goal goal = lastGoal(*logic);
        EXPECT_EQ(c.scoring_team, goal.team);
        EXPECT_EQ(c.kind, goal.kind);
        EXPECT_EQ(c.last ? player(c.last) : udpeer::UNASSIGNED, goal.shooter);
        EXPECT_EQ(c.credited_assistant ? player(c.credited_assistant) : udpeer::UNASSIGNED, goal.assistant);
        EXPECT_EQ(c.scoring_team == 0 ? 1 : 0, goal.team0_score);
        EXPECT_EQ(c.scoring_team == 1 ? 1 : 0, goal.team1_score);
        EXPECT_LT((goal.ball_position - BALL_SPAWN).length(), 0.1f);
        // The shooter's and a kept assistant's lines, then the team scores.
        const std::vector<udpeer::BitStream> lines = logic->payloads(GSC_SCORE);
        // The first case expects 1 + 1 + 1 = 3 lines and an untouched ball only the team line. An
        // assistant named in the command gets a line even when his own score did not change.
        ASSERT_EQ((c.last ? 1u : 0u) + (c.credited_assistant ? 1u : 0u) + 1u, lines.size());
        ScoreLine team_line;
        udpeer::BitStream last_line;
        // The lines are const and reading moves a stream's position, so the last line is read from
        // a copy. The 2 passed to read() is the number of team scores to expect.
        last_line.write(lines.back());
        team_line.read(last_line, 2);
        EXPECT_FALSE(team_line.hasPlayerBlock());

        // Removal may be deferred, so the old ball is either gone already or still present and
        // marked for deletion.
        EXPECT_TRUE(logic->getSoccerBall() == nullptr || logic->getSoccerBall()->isScheduledForDeletion());
        // Both touchers are cleared with the goal; otherwise a touch from before it could earn
        // credit for the next ball.
        EXPECT_EQ(udpeer::UNASSIGNED, logic->getLastToucher());
        EXPECT_EQ(udpeer::UNASSIGNED, logic->getPreviousToucher());
        EXPECT_EQ(tank->getMaxHitpoints(), tank->getHitpoints());
        EXPECT_EQ(0.0f, tank->getWeaponSystems()[0]->getHeat());
        for (unsigned n = 1; n <= 4; ++n)
            pm_->removePlayer(player(n));
    }
}

// With no red player the goal is announced and the ball restarted, but neither the team score nor
// the goal and assist credits change.
TEST_F(SoccerTest, AGoalWhileATeamHasNoPlayerCountsForNobodyButRestartsTheBall)
{
    Soccer* logic = startMatch(2); // blue only
    ASSERT_EQ(TGS_BEFORE_MATCH_START, logic->getState());
    // Two blue players do not start a match by themselves, so the start command forces it. Without
    // it the goal would fall into the waiting state and test something else.
    logic->startMatch({});
    logic->touchBall(player(2));
    logic->touchBall(player(1));
    logic->goalScored(GameLogicServerSoccer::TEAM_BLUE);
    EXPECT_EQ(0, logic->getScore().getTeamScore(0)->getScore());
    EXPECT_EQ(0, logic->getScore().getPlayerScore(player(1))->getScore());
    EXPECT_EQ(0, logic->getScore().getPlayerScore(player(2))->getAssists());
    ASSERT_EQ(1u, logic->count(GSC_GOAL));
    EXPECT_EQ(Goal::GK_ORDINARY, lastGoal(*logic).kind);
    EXPECT_TRUE(logic->isBallSpawnPending());
}

TEST_F(SoccerTest, TheAssistantIsForgottenAfterTheDelayOfItsKind)
{
    struct Case
    {
        unsigned first, second;
        float delay;
    };
    // Players 2 and 1 are team mates, so the earlier touch is kept for the assist delay of 5 s.
    // Players 3 and 1 are opponents, so it is kept only for the 2 s in which an own goal could
    // still be credited to the earlier player.
    for (const Case& c : {Case{2, 1, CLEAR_ASSIST_DELAY}, Case{3, 1, CLEAR_NO_OWN_GOAL_DELAY}})
    {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
        Soccer* logic = startMatch();
        logic->touchBall(player(c.first));
        logic->touchBall(player(c.second));
        // A second touch of the same player keeps the one before.
        logic->touchBall(player(c.second));
        EXPECT_EQ(player(c.second), logic->getLastToucher());
        EXPECT_EQ(player(c.first), logic->getPreviousToucher());
        // The two checks lie 0.2 s either side of the delay, at 4.8 and 5.2 s for team mates and
        // at 1.8 and 2.2 s for opponents, which leaves room for the tick length.
        advance(c.delay - 0.2f);
        EXPECT_EQ(player(c.first), logic->getPreviousToucher());
        advance(0.4f);
        EXPECT_EQ(udpeer::UNASSIGNED, logic->getPreviousToucher());
        // Only the earlier touch expires; the last toucher stays and can still be credited with a
        // goal.
        EXPECT_EQ(player(c.second), logic->getLastToucher());
        for (unsigned n = 1; n <= 4; ++n)
            pm_->removePlayer(player(n));
    }
}

// Unlike the credit test, this one goes through the simulation: the ball is put inside the goal's
// sensor box and the collision report has to lead to the goal.
TEST_F(SoccerTest, TheBallInAGoalScoresOnceAndAFreshBallAppearsAtTheSpotAfterTheDelay)
{
    Soccer* logic = startMatch();
    SoccerBall* ball = logic->getSoccerBall();
    ASSERT_NE(ball, nullptr);
    EXPECT_LT((ball->getPosition() - BALL_SPAWN).length(), 0.01f);
    EXPECT_LT((logic->getGoalPos(GameLogicServerSoccer::TEAM_RED) - RED_GOAL).length(), 0.01f);
    EXPECT_LT((logic->getGoalPos(GameLogicServerSoccer::TEAM_BLUE) - BLUE_GOAL).length(), 0.01f);

    logic->touchBall(player(1));
    ball->setPosition(RED_GOAL);
    ASSERT_TRUE(advanceUntil([&] { return logic->count(GSC_GOAL) > 0; }, 0.5f));
    // One more second shows that lasting overlap or the removal of the ball does not count the
    // goal again. It is shorter than the 3 s restart delay, so no new ball may be there yet.
    advance(1.0f);
    EXPECT_EQ(1u, logic->count(GSC_GOAL));
    EXPECT_EQ(GameLogicServerSoccer::TEAM_BLUE, lastGoal(*logic).team);
    EXPECT_EQ(1, logic->getScore().getTeamScore(GameLogicServerSoccer::TEAM_BLUE)->getScore());
    EXPECT_EQ(nullptr, logic->getSoccerBall());

    // At least one second of the delay has already passed, so a full delay is a generous upper
    // bound for the rest.
    ASSERT_TRUE(advanceUntil([&] { return logic->getSoccerBall() != nullptr; }, GOAL_RESTART_DELAY));
    EXPECT_LT((logic->getSoccerBall()->getPosition() - BALL_SPAWN).length(), 0.5f);
    EXPECT_EQ(1u, logic->count(GSC_GOAL));
}

TEST_F(SoccerTest, ABallThatFellOffTheLevelComesBackToTheSpotWithoutAGoal)
{
    Soccer* logic = startMatch();
    SoccerBall* ball = logic->getSoccerBall();
    ASSERT_NE(ball, nullptr);
    logic->touchBall(player(1));

    // Shallower than the margin below the ground: still in play.
    ball->setPosition(Vector(64, -9.0f, 64));
    // At rest and asleep, the ball does not fall during the 0.2 s and so cannot cross the margin
    // by itself.
    ball->setLinearVel(Vector());
    ball->setSleeping(true);
    advance(0.2f);
    EXPECT_EQ(ball, logic->getSoccerBall());

    // At -11 the ball is past the margin that -9 did not reach. Its x of 300 also lies far outside
    // the pitch, so height alone has to be enough with no ground beneath.
    ball->setPosition(Vector(300, -11.0f, 64));
    advance(0.2f);
    EXPECT_EQ(nullptr, logic->getSoccerBall());
    EXPECT_TRUE(log_.contains("The ball left the level")) << log_.text();
    // The loss clears the touches as a goal does, so player 1 cannot be credited through a ball he
    // never played.
    EXPECT_EQ(udpeer::UNASSIGNED, logic->getLastToucher());
    ASSERT_TRUE(advanceUntil([&] { return logic->getSoccerBall() != nullptr; }, GOAL_RESTART_DELAY + 0.1f));
    EXPECT_LT((logic->getSoccerBall()->getPosition() - BALL_SPAWN).length(), 0.5f);
    EXPECT_EQ(0u, logic->count(GSC_GOAL));
    EXPECT_EQ(0, logic->getScore().getTeamScore(GameLogicServerSoccer::TEAM_BLUE)->getScore());
}

// Reports are handed to the sensor callback directly, so the contact type can be chosen. No time
// is advanced between them, since the ball on the halfway line could add reports of its own to the
// exact counts.
TEST_F(SoccerTest, TheGoalSensorScoresOnANewContactAndTheHalvesCountEveryReport)
{
    Soccer* logic = startMatch();
    SoccerBall* ball = logic->getSoccerBall();
    ASSERT_NE(ball, nullptr);
    GameState* state = pm_->getGameState();
    physics::OdeGeom* ball_sensor = ball->getTarget()->getGeom("ball_sensor");
    // Searches the game objects for the first rigid body whose target has a geometry of this name.
    // Bodies without a target are skipped, and nullptr comes back if nothing matches.
    auto geomOf = [&](const std::string& name) -> physics::OdeGeom* {
        for (const auto& entry : state->getGameObjects())
            if (auto* body = dynamic_cast<RigidBody*>(entry.second.get()))
                if (body->getTarget() && body->getTarget()->getGeom(name))
                    return body->getTarget()->getGeom(name);
        return nullptr;
    };
    auto report = [&](const std::string& other, int type) {
        physics::CollisionInfo info;
        info.geom1 = ball_sensor;
        info.geom2 = geomOf(other);
        info.type = type;
        // A sensor report must not ask for a physical contact, or the ball would bounce off the
        // goal's sensor box instead of entering it.
        EXPECT_FALSE(logic->onGoalSensor(info).ownBody());
    };
    // Start and continued contacts both count for the halves, because the count measures how long
    // the ball stays there: two reports for red and one for blue.
    report("half_red_s", physics::COLLISION_START);
    report("half_red_s", physics::COLLISION_CONTINUE);
    report("half_blue_s", physics::COLLISION_CONTINUE);
    EXPECT_EQ(2u, logic->getTeam(GameLogicServerSoccer::TEAM_RED).getHalfCount());
    EXPECT_EQ(1u, logic->getTeam(GameLogicServerSoccer::TEAM_BLUE).getHalfCount());

    // A continued contact does not score; only the report that begins one does. That keeps a ball
    // lying in the goal from scoring at each step.
    report("g_blue_s", physics::COLLISION_CONTINUE);
    EXPECT_EQ(0u, logic->count(GSC_GOAL));
    report("g_blue_s", physics::COLLISION_START);
    ASSERT_EQ(1u, logic->count(GSC_GOAL));
    EXPECT_EQ(GameLogicServerSoccer::TEAM_RED, lastGoal(*logic).team);
}

// Checks which claw contacts become physical. Where x dominates the normal in the tank's frame,
// its sign must match the side of the claw the contact is on, so the ball is held from inside and
// passes from outside.
TEST_F(SoccerTest, TheClawHoldsOnlyTheBallAndLetsItPassByItsSides)
{
    Soccer* logic = startMatch();
    Tank* tank = tankOf(3);
    ASSERT_NE(tank, nullptr);
    // The tank turned a quarter about y: its frame differs from the world's.
    Matrix pose;
    // A quarter turn swaps the roles of world x and z, so code that judged the normal in world
    // axes would give different answers.
    pose.loadCoordRotation(1.5707963f, 1);
    pose.setTranslation(Vector(50, 1, 40));
    tank->setTransform(pose);
    physics::OdeGeom* claw = tank->getTarget()->getGeom("claw");
    ASSERT_NE(claw, nullptr);
    physics::OdeGeom* ball = logic->getSoccerBall()->getTarget()->getGeom("ball");
    physics::OdeGeom* hull = tankOf(1)->getTarget()->getGeom("s_body");

    struct Case
    {
        Vector position, normal; // in the tank's frame
        bool contact;
    };
    // The second and third rows share the normal (1, 0, 0.2) and differ only in the side: at x =
    // 1.5 the signs agree and the contact holds, at x = -1.5 they differ and the ball passes.
    const Case cases[] = {
        {Vector(1, 0, -2.2f), Vector(0, 0, 1), true},       // ahead: z dominates
        {Vector(1.5f, 0, -2.2f), Vector(1, 0, 0.2f), true}, // the right side from inside
        {Vector(-1.5f, 0, -2.2f), Vector(1, 0, 0.2f), false},
        {Vector(0, 0, -2.2f), Vector(-1, 0, 0), true}, // 0 counts as negative
        {Vector(0, 0, -2.2f), Vector(1, 0, 0), false},
        {Vector(1.5f, 0, -2.2f), Vector(1, 1, 0), true}, // x does not dominate y
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "normal " << c.normal.x_ << " " << c.normal.y_ << " " << c.normal.z_);
        physics::CollisionInfo info;
        info.geom1 = claw;
        info.geom2 = ball;
        // The position goes through the full transform, but the normal is only rotated; adding the
        // tank's translation to it would ruin its direction.
        info.pos = pose.transformPoint(c.position);
        info.normal = pose.transformVector(c.normal);
        EXPECT_EQ(c.contact, logic->onClawContact(info).ownBody());
        // The touch counts even when the claw lets the ball pass, so it does not depend on the
        // contact answer.
        EXPECT_EQ(player(3), logic->getLastToucher());
    }
    physics::CollisionInfo info;
    info.geom1 = claw;
    info.geom2 = hull;
    // Player 1 touches first so that a wrongly counted touch by player 3's claw on a hull would
    // show up as a changed last toucher.
    logic->touchBall(player(1));
    EXPECT_FALSE(logic->onClawContact(info).ownBody());
    EXPECT_EQ(player(1), logic->getLastToucher());
}

TEST_F(SoccerTest, TheBallIsReplicatedRelativeToATouchingTankUntilShortlyAfter)
{
    Soccer* logic = startMatch();
    SoccerBall* ball = logic->getSoccerBall();
    Tank* tank = tankOf(1);
    ASSERT_TRUE(ball && tank);
    physics::CollisionInfo info;
    info.geom1 = ball->getTarget()->getGeom("ball");
    info.geom2 = tank->getTarget()->getGeom("s_body");
    info.type = physics::COLLISION_START;
    // Besides attaching the ball to the tank, the callback keeps the physical contact, unlike the
    // goal sensor's.
    EXPECT_TRUE(logic->onBallContact(info).ownBody());
    EXPECT_EQ(tank->getId(), ball->getAttachedObject());
    advance(0.05f);
    info.type = physics::COLLISION_CONTINUE;
    logic->onBallContact(info);
    // This is 0.12 s after the first contact but only 0.07 s after the second, so the ball stays
    // attached only if the second one extended the time. The next step reaches 0.17 s after the
    // last contact, where it must be released.
    advance(0.07f);
    EXPECT_EQ(tank->getId(), ball->getAttachedObject()) << "the last contact moved the end";
    advance(0.1f);
    EXPECT_EQ(SoccerBall::NO_ATTACHED_OBJECT, ball->getAttachedObject());
}

// Writes the ball's state while attached, detached and for a reader without a game state, and
// reads it into other balls. The value appended after two of the messages shows whether the reader
// consumed exactly the ball's bits.
TEST_F(SoccerTest, TheBallStateRoundTripPlacesItRelativeToTheAttachedTank)
{
    Soccer* logic = startMatch();
    SoccerBall* ball = logic->getSoccerBall();
    Tank* tank = tankOf(1);
    ASSERT_TRUE(ball && tank);
    // The client's ball: a second one in the same world.
    GameState* state = pm_->getGameState();
    std::unique_ptr<RigidBody> created =
        RigidBody::create("soccerball", "SoccerBall", state->getSimulator(), false);
    // The cast is unchecked and relies on the type name "SoccerBall" passed to create().
    auto* mirror = static_cast<SoccerBall*>(created.get());
    // The message carries only the tank's id, so the reader needs the game state to find the tank.
    mirror->setGameState(state);

    ball->setPosition(tank->getPosition() + Vector(0.5f, 0.2f, -2.8f));
    // Taken through the inverse transform rather than from the offset above, so it stays right if
    // the tank does not stand exactly along the world axes.
    const Vector relative = tank->getTransform(false).inverseTransformPoint(ball->getPosition());
    ball->setAttachedObject(tank->getId());
    udpeer::BitStream stream;
    ball->writeStateToBitstream(stream, OST_CORE);
    stream.write(std::uint32_t(0xC0FFEE)); // what the message holds next

    // The client's tank stands elsewhere: the ball sits at its nose there.
    Matrix moved = tank->getTransform(false);
    // The tank moves after the state was written and before it is read. A ball placed by its old
    // world position would be about 7.2 m off, the length of (6, 0, -4).
    moved.setTranslation(moved.getTranslation() + Vector(6, 0, -4));
    tank->setTransform(moved);
    mirror->readStateFromBitstream(stream, OST_CORE, RigidBody::getNetworkTime());
    EXPECT_EQ(tank->getId(), mirror->getAttachedObject());
    EXPECT_LT((mirror->getRelativePosition() - relative).length(), 1e-3f);
    EXPECT_LT((mirror->getPosition() - moved.transformPoint(relative)).length(), 1e-3f);
    std::uint32_t next = 0;
    ASSERT_TRUE(stream.read(next));
    EXPECT_EQ(0xC0FFEEu, next);

    // Without attachment the core state places it, and the reader forgets
    // the attachment it had.
    ball->setAttachedObject(SoccerBall::NO_ATTACHED_OBJECT);
    udpeer::BitStream plain;
    ball->writeStateToBitstream(plain, OST_CORE);
    // The same mirror is used again because it still holds the attachment from the first message,
    // which the plain state has to clear.
    mirror->readStateFromBitstream(plain, OST_CORE, RigidBody::getNetworkTime());
    EXPECT_EQ(SoccerBall::NO_ATTACHED_OBJECT, mirror->getAttachedObject());
    EXPECT_LT((mirror->getPosition() - ball->getPosition()).length(), 0.05f);

    // A client that has no game state for it yet skips the block and
    // stays in step with the message.
    SoccerBall* unbound = static_cast<SoccerBall*>(
        state->getSimulator()
            ? RigidBody::create("soccerball", "SoccerBall", state->getSimulator(), false).release()
            : nullptr);
    // The pointer was released from its owner to be cast, so this takes ownership again and frees
    // the ball at the end of the test.
    std::unique_ptr<SoccerBall> own_unbound(unbound);
    ball->setAttachedObject(tank->getId());
    udpeer::BitStream attached;
    ball->writeStateToBitstream(attached, OST_CORE);
    attached.write(std::uint32_t(7));
    // This ball never got a game state. It must still read past the id and the relative position,
    // or the 7 that follows would be read from the wrong bit.
    unbound->readStateFromBitstream(attached, OST_CORE, RigidBody::getNetworkTime());
    EXPECT_EQ(SoccerBall::NO_ATTACHED_OBJECT, unbound->getAttachedObject());
    ASSERT_TRUE(attached.read(next));
    EXPECT_EQ(7u, next);
}

// Cuts a valid state just before its attachment part and adds broken endings. Reading must throw,
// and the attachment may change only once the whole block has proved valid.
TEST_F(SoccerTest, AMalformedBallStateIsRefusedWithoutMovingTheAttachment)
{
    Soccer* logic = startMatch();
    SoccerBall* ball = logic->getSoccerBall();
    Tank* tank = tankOf(1);
    ASSERT_TRUE(ball && tank);
    udpeer::BitStream core;
    ball->writeStateToBitstream(core, OST_CORE);
    // An unattached state ends in a single false bit. Leaving it out keeps the core data and lets
    // each case write its own attachment part.
    const std::size_t core_bits = core.getNumberOfBitsUsed() - 1; // less the attachment bit

    struct Case
    {
        const char* name;
        std::function<void(udpeer::BitStream&)> tail;
    };
    // The first case ends before the attachment bit, the second has the bit and the id but no
    // position, and the third is complete but puts the ball 1e9 along y.
    const Case cases[] = {
        {"no attachment bit", [](udpeer::BitStream&) {}},
        {"an id and nothing else",
         [&](udpeer::BitStream& s) {
             s.write(true);
             s.write(tank->getId());
         }},
        {"a position beyond the world",
         [&](udpeer::BitStream& s) {
             s.write(true);
             s.write(tank->getId());
             s.writeVector(0, 1e9f, 0);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        udpeer::BitStream stream;
        // The copy holds whole bytes, but only core_bits of them are written, so the old
        // attachment bit does not slip in again.
        std::vector<std::uint8_t> bytes(core.getData(), core.getData() + core.getNumberOfBytesUsed());
        stream.writeBits(bytes.data(), core_bits, false);
        c.tail(stream);
        ball->setAttachedObject(SoccerBall::NO_ATTACHED_OBJECT);
        // With a game state set the reader takes the path that would really attach, so an
        // unchanged attachment is due to the refusal and not to a missing state.
        ball->setGameState(pm_->getGameState());
        EXPECT_THROW(ball->readStateFromBitstream(stream, OST_CORE, RigidBody::getNetworkTime()), Exception);
        EXPECT_EQ(SoccerBall::NO_ATTACHED_OBJECT, ball->getAttachedObject());
    }
}

TEST_F(SoccerTest, AfterEndMatchStartMatchBringsTheBallBack)
{
    // The match ends while a ball is in play, and again while the ball of
    // a goal waits for its respawn.
    for (bool after_goal : {false, true})
    {
        SCOPED_TRACE(after_goal ? "after a goal" : "with a ball in play");
        Soccer* logic = startMatch();
        if (after_goal)
        {
            logic->goalScored(GameLogicServerSoccer::TEAM_BLUE);
            advance(0.1f);
            ASSERT_TRUE(logic->isBallSpawnPending());
        }
        // Cleared here so that the log checks below cover the end of the match and the restart,
        // not the kick-off or the goal.
        log_.clear();
        logic->endMatch();
        EXPECT_FALSE(logic->isBallSpawnPending());
        // One second longer than the restart delay: if the pending respawn had survived
        // endMatch(), its ball would be here by now.
        advance(GOAL_RESTART_DELAY + 1.0f);
        // A ball that was in play stays after the end of the match; after a goal there is none,
        // because its respawn was cancelled.
        EXPECT_EQ(after_goal, logic->getSoccerBall() == nullptr);

        EXPECT_EQ("Match started.", logic->startMatch({}));
        EXPECT_EQ(TGS_IN_PROGRESS, logic->getState());
        EXPECT_EQ(0, logic->getScore().getTeamScore(0)->getScore());
        // Starting again replaces a ball left from the last match. The old one may still be around
        // but marked for deletion, so the wait is for one that is not.
        ASSERT_TRUE(advanceUntil(
            [&] { return logic->getSoccerBall() && !logic->getSoccerBall()->isScheduledForDeletion(); },
            GOAL_RESTART_DELAY + 0.5f));
        advance(0.2f);
        EXPECT_LT((logic->getSoccerBall()->getPosition() - BALL_SPAWN).length(), 0.5f);
        EXPECT_FALSE(log_.contains("Assertion failed")) << log_.text();
        EXPECT_FALSE(log_.contains("non-existing task")) << log_.text();
        for (unsigned n = 1; n <= 4; ++n)
            pm_->removePlayer(player(n));
    }
}

TEST_F(SoccerTest, ATeamOutsideTheModeIsRefusedAndOneTeamAloneWaits)
{
    Soccer* logic = loadPitch();
    join(1);
    join(3);
    // The two teams are numbered 0 and 1, so 2 is the first id the mode does not have. The request
    // is logged and the player stays without a team.
    chooseTeam(1, 2);
    EXPECT_TRUE(log_.contains("requestTeamChange received for nonexisting team 2")) << log_.text();
    EXPECT_EQ(INVALID_TEAM_ID, logic->getScore().getTeamId(player(1)));

    logic->sent.clear();
    chooseTeam(1, GameLogicServerSoccer::TEAM_BLUE);
    EXPECT_EQ(TGS_BEFORE_MATCH_START, logic->getState());
    ASSERT_EQ(1u, logic->count(GSC_TEXT));
    Text text;
    text.read(logic->payloads(GSC_TEXT).front());
    EXPECT_EQ("Waiting for other players to join the match...", text.text);
    // The waiting text must go to the lone player only, not to everyone connected.
    for (const SentCommand& c : logic->sent)
        if (c.type == GSC_TEXT)
        {
            EXPECT_EQ(player(1), c.target);
            EXPECT_EQ(unsigned(NCS_SINGLE), c.mode);
        }

    // The first player of the second team starts the match at once; nobody has asked for a tank
    // yet.
    chooseTeam(3, GameLogicServerSoccer::TEAM_RED);
    EXPECT_EQ(TGS_IN_PROGRESS, logic->getState());
}

TEST_F(SoccerTest, PlayersGetTheSoccerEquipmentAndSpawnOnTheirTeamsPositions)
{
    Soccer* logic = startMatch(3);
    const PlayerScore& score = *logic->getScore().getPlayerScore(player(1));
    // The four numbers are the choices for the equipment slots 0 to 3. The player asked for none
    // of them, so they come from the soccer rules.
    EXPECT_EQ(std::vector<int>({3, 3, 1, 2}),
              std::vector<int>({score.getEquipment(0), score.getEquipment(1), score.getEquipment(2),
                                score.getEquipment(3)}));
    // Repeated because a team has two start positions and a single draw could hit the right side
    // by luck. They differ only in z, so x is enough to tell the team.
    for (unsigned n = 0; n < 12; ++n)
    {
        EXPECT_NEAR(30.0f, logic->getRespawnPos(player(1), 0).getTranslation().x_, 0.01f);
        EXPECT_NEAR(98.0f, logic->getRespawnPos(player(3), 0).getTranslation().x_, 0.01f);
    }
    join(5);
    // Written out instead of using EXPECT_THROW because the message is checked too. ADD_FAILURE()
    // covers the case where nothing is thrown.
    try
    {
        logic->getRespawnPos(player(5), 0);
        ADD_FAILURE() << "no exception";
    }
    catch (Exception& e)
    {
        EXPECT_EQ(player(5).toString() +
                      " is assigned to no team in GameLogicServerSoccer::getRespawnPos().\n",
                  e.getMessage());
    }
}

TEST_F(SoccerTest, AKilledTankComesBackWithoutAskingAndTanksHealOverTime)
{
    Soccer* logic = startMatch();
    Tank* tank = tankOf(2);
    ASSERT_NE(tank, nullptr);
    tank->setHitpoints(40, true);
    // Two regeneration intervals plus a small margin so that the second one surely falls inside:
    // 40 goes to 41 and then 42, one hitpoint per interval.
    advance(REGENERATION_DT * 2 + 0.01f);
    EXPECT_EQ(42u, tank->getHitpoints());

    const std::int16_t before = logic->getScore().getPlayerScore(player(3))->getScore();
    logic->killTank(KK_SOCCER_CANNON, tank, player(3));
    // The killed tank is gone right away, so the pointer used above must not be touched after
    // this.
    EXPECT_EQ(nullptr, tankOf(2));
    EXPECT_EQ(before, logic->getScore().getPlayerScore(player(3))->getScore()) << "no points for kills";
    // No respawn is requested here; the rules have to bring the tank back by themselves.
    ASSERT_TRUE(advanceUntil([&] { return tankOf(2) != nullptr; }, 2.5f));
}

TEST_F(SoccerTest, ShellsAndTheTractorBeamTouchTheBall)
{
    Soccer* logic = startMatch();
    SoccerBall* ball = logic->getSoccerBall();
    Tank* shooter = tankOf(3);
    ASSERT_TRUE(ball && shooter);

    ProjectileHit hit;
    hit.owner = player(3);
    // The section also names the parameter group, so the hit on a tank below uses
    // "soccer_cannon.slowdown_factor".
    hit.section = "soccer_cannon";
    physics::CollisionInfo contact;
    logic->handleProjectileHit(hit, ball, 1.0f, contact, false);
    EXPECT_EQ(player(3), logic->getLastToucher());

    // A direct hit on a tank stops it by the cannon's factor.
    Tank* target = tankOf(1);
    target->setLinearVel(Vector(4, 0, 0));
    logic->handleProjectileHit(hit, target, 1.0f, contact, false);
    // The speed of 4 times the factor 0.25 leaves 1.
    EXPECT_NEAR(1.0f, target->getLinearVel().x_, 1e-4f);

    WeaponSystem beam;
    // The beam belongs to player 2's tank, which is both the point the ball is pulled towards and
    // the source of the touch.
    beam.init(tankOf(2), "dummy_weapon_system");
    ball->setLinearVel(Vector(0, 0, 2));
    logic->onInstantHit(&beam, ball);
    Vector towards = tankOf(2)->getPosition() - ball->getPosition();
    towards.normalize();
    // The beam first slows the ball, (0, 0, 2) * 0.5 = (0, 0, 1), and then adds a speed of 4 along
    // the unit vector from the ball to the tank.
    EXPECT_LT((ball->getLinearVel() - (Vector(0, 0, 1) + towards * 4.0f)).length(), 1e-3f);
    EXPECT_EQ(player(2), logic->getLastToucher());
    EXPECT_EQ(player(3), logic->getPreviousToucher());
}

TEST_F(SoccerTest, TheTimeLimitDecidesByGoalsAndADrawHasNoWinner)
{
    struct Case
    {
        std::int32_t blue, red;
        std::uint8_t winner;
        const char* line;
    };
    // Equal goals give no winner, whether the score is 2:2 or 0:0; otherwise the team with more
    // goals wins.
    const Case cases[] = {
        {2, 2, INVALID_TEAM_ID, "Round draw.\n"},
        {0, 0, INVALID_TEAM_ID, "Round draw.\n"},
        {3, 1, 0, "Blue has won the match.\n"},
        {0, 1, 1, "Red has won the match.\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.blue << ":" << c.red);
        Soccer* logic = startMatch(4);
        logic->getScore().getTeamScore(0)->setScore(c.blue);
        logic->getScore().getTeamScore(1)->setScore(c.red);
        log_.clear();
        logic->onTimeLimitReached();
        ASSERT_EQ(1u, logic->count(GSC_MATCH_RESULT));
        WinnerTeam result;
        result.read(logic->payloads(GSC_MATCH_RESULT).back());
        EXPECT_EQ(c.winner, result.team);
        EXPECT_EQ(c.winner, logic->getWinnerTeam());
        EXPECT_TRUE(log_.contains(c.line)) << log_.text();
        EXPECT_EQ(TGS_MATCH_OVER, logic->getState());
        // A latecomer learns the result at once; the log holds the decision once.
        join(6);
        // The second result command is the one for the latecomer. Sending it must not decide the
        // match again, which the single log line confirms.
        EXPECT_EQ(2u, logic->count(GSC_MATCH_RESULT));
        EXPECT_EQ(1u, log_.count(c.line)) << log_.text();
        // Player 6 joined during the round and has to leave too, or he would still be there in the
        // next case.
        for (unsigned n : {1, 2, 3, 4, 6})
            pm_->removePlayer(player(n));
    }
}

TEST_F(SoccerTest, TheRankingRecordGetsTheGoalsThePossessionAndTheDistribution)
{
    // With a ranking login and the ranking server's key a match is recorded;
    // there is no ranking server to take the registration or the report here.
    writeText("ranking.pub", "key");
    GlobalParameters::instance().set<std::string>("server.settings.login_name", "soccer-test");
    Soccer* logic = startMatch();
    // The parameters are global, so the login name is cleared once the match is set up and does
    // not reach whatever runs next.
    GlobalParameters::instance().set<std::string>("server.settings.login_name", "");
    network::ranking::MatchEventsSoccer* events = logic->getMatchEventsSoccer();
    ASSERT_NE(events, nullptr);

    logic->touchBall(player(2));
    logic->touchBall(player(1));
    logic->goalScored(GameLogicServerSoccer::TEAM_BLUE);
    // Possession follows the last toucher as time passes: red holds it for 1 s and blue then for
    // 0.5 s, which is why red's count must come out higher.
    logic->touchBall(player(3));
    advance(1.0f);
    logic->touchBall(player(1));
    advance(0.5f);
    TeamSoccer& blue = logic->getTeam(GameLogicServerSoccer::TEAM_BLUE);
    TeamSoccer& red = logic->getTeam(GameLogicServerSoccer::TEAM_RED);
    ASSERT_GT(red.getPossessionCount(), blue.getPossessionCount());
    ASSERT_GT(blue.getPossessionCount(), 0u);
    // Puts three counts on red's half so that the sum of both is not zero in the division below.
    for (int i = 0; i < 3; ++i)
        red.incHalfCount();
    // The two shares look from different sides: possession is blue's part of the total,
    // distribution the part the ball spent in red's half. Both are worked out before the match
    // ends and then compared with the record.
    const float possession =
        float(blue.getPossessionCount()) / float(blue.getPossessionCount() + red.getPossessionCount());
    const float distribution = float(red.getHalfCount()) / float(blue.getHalfCount() + red.getHalfCount());

    logic->onTimeLimitReached();
    EXPECT_EQ(1, events->getBlueGoals());
    EXPECT_EQ(0, events->getRedGoals());
    EXPECT_FLOAT_EQ(possession, events->getBallPossession());
    EXPECT_FLOAT_EQ(distribution, events->getMatchDistribution());
    EXPECT_EQ(GameLogicServerSoccer::TEAM_BLUE, logic->getWinnerTeam());
}

// A server without a ranking login (as shipped, and every hosted game) keeps
// the record all the same, registers and reports nothing, and at the end of
// the match sends its players the statistics the summary shows: the goals
// and shares of the record, without skills.
TEST_F(SoccerTest, AnUnrankedMatchSendsTheSummaryOfItsOwnRecord)
{
    GlobalParameters::instance().set<std::string>("server.settings.login_name", "");
    Soccer* logic = startMatch();
    network::ranking::MatchEventsSoccer* events = logic->getMatchEventsSoccer();
    ASSERT_NE(events, nullptr);
    EXPECT_FALSE(events->isRanked());

    logic->touchBall(player(3));
    logic->goalScored(GameLogicServerSoccer::TEAM_RED);
    // Waits out the restart delay so that the second goal falls with a fresh ball in play.
    advance(GOAL_RESTART_DELAY + 0.5f);
    logic->touchBall(player(4));
    logic->goalScored(GameLogicServerSoccer::TEAM_RED);
    logic->touchBall(player(1));
    advance(0.5f);
    // The steps the ball spent in each half depend on the build's contacts:
    // more in red's keeps the share away from the 0.5 of an empty record.
    TeamSoccer& blue = logic->getTeam(GameLogicServerSoccer::TEAM_BLUE);
    TeamSoccer& red = logic->getTeam(GameLogicServerSoccer::TEAM_RED);
    // Forces a clear difference whatever the simulation counted. From 0 and 0, for example, blue
    // becomes 1 and red 2, a share of 2/3.
    blue.incHalfCount();
    while (red.getHalfCount() <= blue.getHalfCount())
        red.incHalfCount();
    logic->onTimeLimitReached();

    ASSERT_EQ(1u, logic->count(GSC_STATISTICS));
    udpeer::BitStream payload = logic->payloads(GSC_STATISTICS).front();
    network::ranking::StatisticsSoccer statistics;
    // The summary and the player list share one payload, so they must be read in this order from
    // the same stream; the list starts where the statistics end.
    ASSERT_TRUE(statistics.read(payload));
    EXPECT_EQ(0, statistics.getBlueGoals());
    EXPECT_EQ(2, statistics.getRedGoals());
    EXPECT_EQ(events->getBlueGoals(), statistics.getBlueGoals());
    EXPECT_EQ(events->getRedGoals(), statistics.getRedGoals());
    EXPECT_FLOAT_EQ(events->getBallPossession(), statistics.getBallPossession());
    EXPECT_FLOAT_EQ(events->getMatchDistribution(), statistics.getMatchDistribution());
    EXPECT_NE(0.5f, statistics.getMatchDistribution());
    // An unranked match has no skills to report, so this part is empty, while the list read next
    // still names all four players.
    EXPECT_TRUE(statistics.getPlayerStats().empty());
    game_command::StatisticsPlayers players;
    players.read(payload);
    EXPECT_EQ(4u, players.entries.size());
    EXPECT_FALSE(log_.contains("register a match ID")) << log_.text();
    EXPECT_FALSE(log_.contains("Stats transmission failed")) << log_.text();
}
