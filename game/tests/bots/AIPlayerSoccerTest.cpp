// The soccer bot's states on the server's team rules with a flat test level
// and a waypoint grid, the ball and the goals given by a stand-in for the
// soccer mode.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BotTestSupport.h"
#include "players/PlayerInput.h"
#include "RulesTestSupport.h"
#include "TestSeed.h"
#include "bots/AIPlayerSoccer.h"
#include "bots/SoccerBotWorld.h"
#include "bots/WaypointManagerServer.h"
#include "serializer/Serializer.h"
#include "weapons/WeaponSystem.h"

using namespace rules_test;

namespace
{

constexpr float SPACING = 4.0f;
const Vector CENTRE(64, 1, 64);

struct FakeSoccerField : SoccerBotWorld
{
    bool has_ball = false;
    Vector ball;
    Vector goals[2] = {Vector(64, 0, 4), Vector(64, 0, 124)};
    Vector respawn = Vector(8, 0, 8);

    bool getBallPosition(Vector& position) const override
    {
        position = ball;
        return has_ball;
    }
    Vector getGoalPosition(unsigned index) const override { return goals[index]; }
    Matrix getBotRespawnPos(const udpeer::SystemAddress&, unsigned) override
    {
        Matrix m;
        m.setTranslation(respawn);
        return m;
    }
};

class AIPlayerSoccerTest : public RulesFixture
{
protected:
    void SetUp() override
    {
        RulesFixture::SetUp();
        AIPlayer::seedRandom(testSeed());
        // A grid of passable cells over the whole 128 m level.
        std::vector<std::vector<Waypoint>> grid(32);
        for (std::uint32_t c = 0; c < 32; ++c)
            for (std::uint32_t r = 0; r < 32; ++r)
                grid[c].push_back(Waypoint{Vector(c * SPACING, 0.05f, r * SPACING), 1});
        WaypointManagerServer::save("data/levels/testlevel/waypoints.bin", SPACING, grid,
                                    serializer::SOF_WRITE + serializer::SOF_COMPRESSED);
        logic_ = load<TeamDeathmatch>("RecordingTeamDeathmatch");
        ASSERT_NE(logic_, nullptr);
    }

    // A soccer bot with a tank, as the soccer mode would add it.
    AIPlayerSoccer* addBot(unsigned index)
    {
        auto* raw = new AIPlayerSoccer(pm_.get(), &field_);
        ServerPlayer::AiPlayerPtr bot = AIPlayer::own(raw);
        raw->setUp(index);
        EXPECT_NE(raw->getServerPlayer(), nullptr);
        raw->getServerPlayer()->setAiPlayer(std::move(bot));
        // Kept, or the logic tick would take the bot out again.
        GlobalParameters& p = GlobalParameters::instance();
        p.set<unsigned>("server.settings.bot_limit", *p.get<unsigned>("server.settings.bot_limit") + 1);
        advance(4.0f);
        EXPECT_NE(tankOf(*raw), nullptr);
        return raw;
    }
    static Tank* tankOf(const AIPlayerSoccer& bot)
    {
        return dynamic_cast<Tank*>(bot.getServerPlayer()->getControllable());
    }
    static void place(Tank* tank, const Vector& position)
    {
        Matrix pose;
        pose.loadOrientation(Vector(0, 0, -1), Vector(0, 1, 0));
        pose.setTranslation(position);
        tank->setTransform(pose);
        tank->setLinearVel(Vector());
    }
    // One tick from the state with the bot's tank at the centre facing -z.
    void tick(AIPlayerSoccer* bot, int state) { tickAt(bot, state, CENTRE); }
    void tickAt(AIPlayerSoccer* bot, int state, const Vector& position)
    {
        place(tankOf(*bot), position);
        bot->setState(state);
        bot->handleLogic(0.1f);
    }
    // The tank driving off fast ends the stuck time that standing in the
    // tests builds up.
    void driveOff(AIPlayerSoccer* bot)
    {
        Tank* tank = tankOf(*bot);
        place(tank, CENTRE + Vector(30, 0, 0));
        tank->setLinearVel(Vector(5, 0, 0));
        bot->handleLogic(0.1f);
        ASSERT_EQ(bot->getStuckTime(), 0.0f);
    }
    // Dribbling without a ball drops the path (the bot is IDLE afterwards).
    void emptyPath(AIPlayerSoccer* bot)
    {
        driveOff(bot);
        const bool had_ball = field_.has_ball;
        field_.has_ball = false;
        tick(bot, AIPlayerSoccer::SB_NEAR_BALL);
        field_.has_ball = had_ball;
        ASSERT_TRUE(bot->getPath().empty());
    }
    // One tick from idle with the ball there and no path yet.
    void chaseAfresh(AIPlayerSoccer* bot, const Vector& ball)
    {
        field_.ball = ball;
        emptyPath(bot);
        tick(bot, AIPlayerSoccer::SB_IDLE);
    }
    // A point `distance` m from the centre at `radians` to the right of ahead.
    static Vector ahead(float distance, float radians = 0.0f)
    {
        return CENTRE + Vector(distance * std::sin(radians), 0, -distance * std::cos(radians));
    }
    static bool drives(const PlayerInput& input)
    {
        return input.accelerate_ || input.decelerate_ || input.turn_left_ || input.turn_right_;
    }
    WaypointCell lastCell(const AIPlayerSoccer& bot) const
    {
        const Vector* last = bot.getPath().back();
        return WaypointCell(std::uint32_t(std::lround(last->x_ / SPACING)),
                            std::uint32_t(std::lround(last->z_ / SPACING)));
    }

    FakeSoccerField field_;
    TeamDeathmatch* logic_ = nullptr;
};

TEST_F(AIPlayerSoccerTest, theBallCheckChoosesByDistance)
{
    AIPlayerSoccer* bot = addBot(0);
    struct Case
    {
        bool has_ball;
        float distance;
        int expected;
    };
    for (const Case& c :
         {Case{true, 3.9f, AIPlayerSoccer::SB_NEAR_BALL}, Case{true, 4.0f, AIPlayerSoccer::SB_CHASE_BALL},
          Case{false, 0.0f, AIPlayerSoccer::SB_NO_BALL}})
    {
        field_.has_ball = c.has_ball;
        field_.ball = ahead(c.distance);
        tick(bot, AIPlayerSoccer::SB_IDLE);
        EXPECT_EQ(bot->getState(), c.expected) << c.distance;
    }
}

TEST_F(AIPlayerSoccerTest, nearTheBallNoPathLeadsAway)
{
    AIPlayerSoccer* bot = addBot(0);
    field_.has_ball = true;
    field_.ball = ahead(3.0f, 1.0f);
    emptyPath(bot);
    tick(bot, AIPlayerSoccer::SB_IDLE);
    ASSERT_EQ(bot->getState(), AIPlayerSoccer::SB_NEAR_BALL);
    EXPECT_TRUE(bot->getPath().empty());
    EXPECT_FALSE(drives(tankOf(*bot)->getPlayerInput()));
}

// Chasing, the bot comes to the ball from its far side from the goal it
// attacks, so that it meets the ball facing that goal: from behind the ball
// straight at it, otherwise round it to the spot behind it. A place in plain
// sight within 30 m is driven to straight, one farther off along the grid.
TEST_F(AIPlayerSoccerTest, chasingComesToTheBallFromBehind)
{
    AIPlayerSoccer* bot = addBot(0); // attacks the red goal
    field_.has_ball = true;
    struct Case
    {
        const char* what;
        Vector ball;
        Vector red_goal;
        bool path;
        WaypointCell path_end; // with a path
        const char* buttons;   // without one
    };
    const Case cases[] = {
        {"behind the ball, in sight", ahead(16.0f), ahead(40.0f), false, {}, "A---"},
        // The spot past the ball, (64, 42), lies beyond it: first to the
        // point 6 m beside the ball, (70, 48), 20.6 degrees to the right.
        {"the ball in the way, in sight", ahead(16.0f), Vector(64, 0, 124), false, {}, "A--R"},
        {"behind the ball, far", Vector(64, 1, 100), Vector(64, 0, 124), true, WaypointCell(16, 25), ""},
        // The spot past the ball lies 6 m along (36, -104) normalised from
        // it, and the way there passes 1.9 m from the ball: the path leads
        // 6 m beside the ball on the tank's side, to (94.33, 18.02).
        {"the ball in the way, far", Vector(100, 1, 20), Vector(64, 0, 124), true, WaypointCell(24, 5), ""},
    };
    for (const Case& c : cases)
    {
        field_.goals[SoccerBotWorld::GOAL_RED] = c.red_goal;
        chaseAfresh(bot, c.ball);
        ASSERT_EQ(bot->getState(), AIPlayerSoccer::SB_CHASE_BALL) << c.what;
        ASSERT_EQ(!bot->getPath().empty(), c.path) << c.what;
        if (c.path)
        {
            EXPECT_EQ(lastCell(*bot), c.path_end) << c.what;
            continue;
        }
        EXPECT_EQ(buttons(tankOf(*bot)->getPlayerInput()), c.buttons) << c.what;
    }
}

TEST_F(AIPlayerSoccerTest, chasingAlongTheGridReplansWhenTheBallMovedFar)
{
    AIPlayerSoccer* bot = addBot(0);
    field_.has_ball = true;
    chaseAfresh(bot, Vector(100, 1, 20));
    ASSERT_FALSE(bot->getPath().empty());
    field_.ball = Vector(103, 1, 20);
    tick(bot, AIPlayerSoccer::SB_CHASE_BALL);
    EXPECT_FALSE(bot->getPath().empty()) << "moved 3.0 m: 9 < 10";
    field_.ball = Vector(100, 1, 23.2f);
    tick(bot, AIPlayerSoccer::SB_CHASE_BALL);
    EXPECT_TRUE(bot->getPath().empty()) << "moved 3.2 m: 10.24 > 10";
}

TEST_F(AIPlayerSoccerTest, dribblingCarriesABallCloseAheadAndShootsNearTheGoal)
{
    AIPlayerSoccer* bot = addBot(0); // team 0 scores in the red goal (index 1)
    field_.has_ball = true;
    struct Case
    {
        float ball_angle; // radians right of ahead, the ball 2.4 m away
        float goal_ahead; // m
        int state;
        std::int32_t cannon;
        std::int32_t secondary;
    };
    const Case cases[] = {
        {0.1f, 30.0f, AIPlayerSoccer::SB_PUSH_TO_GOAL, PlayerInput::KS_UP, PlayerInput::KS_HELD},
        {0.1f, 9.0f, AIPlayerSoccer::SB_PUSH_TO_GOAL, PlayerInput::KS_TAPPED, PlayerInput::KS_UP},
        {-0.1f, 9.0f, AIPlayerSoccer::SB_PUSH_TO_GOAL, PlayerInput::KS_TAPPED, PlayerInput::KS_UP},
        {0.25f, 9.0f, AIPlayerSoccer::SB_NEAR_BALL, -1, PlayerInput::KS_HELD},
    };
    for (const Case& c : cases)
    {
        field_.ball = ahead(2.4f, c.ball_angle);
        field_.goals[SoccerBotWorld::GOAL_RED] = ahead(c.goal_ahead);
        tick(bot, AIPlayerSoccer::SB_NEAR_BALL);
        const PlayerInput& input = tankOf(*bot)->getPlayerInput();
        EXPECT_EQ(bot->getState(), c.state) << c.ball_angle;
        if (c.cannon >= 0)
        {
            EXPECT_EQ(input.fire_cannon_, c.cannon) << c.ball_angle << ", goal " << c.goal_ahead;
        }
        EXPECT_EQ(input.fire_secondary_, c.secondary) << c.ball_angle << ", goal " << c.goal_ahead;
        // The turret turns toward the ball.
        EXPECT_NE(input.axis1_, 0.0f);
    }
    // A ball farther than 6 m is lost.
    field_.ball = ahead(6.5f);
    tick(bot, AIPlayerSoccer::SB_NEAR_BALL);
    EXPECT_EQ(bot->getState(), AIPlayerSoccer::SB_IDLE);
}

TEST_F(AIPlayerSoccerTest, eachTeamCarriesTheBallToTheOtherSidesGoal)
{
    AIPlayerSoccer* first = addBot(0);
    AIPlayerSoccer* second = addBot(1);
    ASSERT_EQ(logic_->getScore().getTeamId(first->getAddress()), 0u);
    ASSERT_EQ(logic_->getScore().getTeamId(second->getAddress()), 1u);
    field_.has_ball = true;
    field_.goals[SoccerBotWorld::GOAL_BLUE] = Vector(8, 0, 64);
    field_.goals[SoccerBotWorld::GOAL_RED] = Vector(120, 0, 64);
    for (AIPlayerSoccer* bot : {first, second})
    {
        place(tankOf(*(bot == first ? second : first)), Vector(20, 1, 120));
        field_.ball = ahead(1.5f);
        emptyPath(bot);
        tick(bot, AIPlayerSoccer::SB_PUSH_TO_GOAL);
        ASSERT_EQ(bot->getState(), AIPlayerSoccer::SB_PUSH_TO_GOAL);
        ASSERT_FALSE(bot->getPath().empty());
        // 12 m in front of the goal, beyond the cells blocked around it:
        // x = 120 - 12 and 8 + 12.
        EXPECT_EQ(lastCell(*bot), bot == first ? WaypointCell(27, 16) : WaypointCell(5, 16));
    }
}

TEST_F(AIPlayerSoccerTest, inFrontOfTheGoalTheCarrierDrivesStraightIn)
{
    AIPlayerSoccer* bot = addBot(0); // attacks the red goal
    field_.has_ball = true;
    field_.goals[SoccerBotWorld::GOAL_BLUE] = Vector(8, 0, 64);
    field_.goals[SoccerBotWorld::GOAL_RED] = Vector(120, 0, 64);
    struct Case
    {
        Vector goal_offset; // the red goal relative to the tank, which faces -z
        Vector mouth;       // where the red goal's mouth opens (towards blue)
        bool straight_in;
    };
    const Vector towards_tank(0, 0, 1), sideways(1, 0, 0);
    for (const Case& c :
         {Case{Vector(0, 0, -20), towards_tank, true}, Case{Vector(8, 0, -20), towards_tank, true},
          Case{Vector(12, 0, -20), towards_tank, false}, Case{Vector(0, 0, -20), sideways, false},
          Case{Vector(0, 0, -41), towards_tank, false}})
    {
        field_.goals[SoccerBotWorld::GOAL_RED] = CENTRE + c.goal_offset;
        field_.goals[SoccerBotWorld::GOAL_BLUE] = field_.goals[SoccerBotWorld::GOAL_RED] + c.mouth * 112.0f;
        field_.ball = ahead(3.3f);
        emptyPath(bot);
        tick(bot, AIPlayerSoccer::SB_PUSH_TO_GOAL);
        ASSERT_EQ(bot->getState(), AIPlayerSoccer::SB_PUSH_TO_GOAL) << c.goal_offset;
        // Elsewhere the grid leads to the point in front of the mouth.
        EXPECT_EQ(bot->getPath().empty(), c.straight_in) << c.goal_offset;
        const PlayerInput& input = tankOf(*bot)->getPlayerInput();
        if (c.straight_in)
        {
            EXPECT_TRUE(input.accelerate_) << c.goal_offset;
            // 8 m right at 20 m ahead: 22 degrees, so it turns right.
            EXPECT_EQ(input.turn_right_, c.goal_offset.x_ > 0.0f) << c.goal_offset;
            EXPECT_FALSE(input.turn_left_) << c.goal_offset;
        }
        driveOff(bot);
    }
}

TEST_F(AIPlayerSoccerTest, nearTheBallTheHullTurnsTowardsIt)
{
    AIPlayerSoccer* bot = addBot(0);
    field_.has_ball = true;
    struct Case
    {
        float radians; // right of ahead, 3 m away
        bool accelerate, decelerate, left, right;
    };
    // Ahead within 45 degrees: forwards, turning to it; beyond: backing with
    // the wheels turned away, which swings the nose round to it.
    for (const Case& c : {Case{0.5f, true, false, false, true}, Case{-0.5f, true, false, true, false},
                          Case{1.5f, false, true, true, false}, Case{-2.5f, false, true, false, true}})
    {
        field_.ball = ahead(3.0f, c.radians);
        driveOff(bot);
        tick(bot, AIPlayerSoccer::SB_NEAR_BALL);
        ASSERT_EQ(bot->getState(), AIPlayerSoccer::SB_NEAR_BALL) << c.radians;
        const PlayerInput& input = tankOf(*bot)->getPlayerInput();
        EXPECT_EQ(input.accelerate_, c.accelerate) << c.radians;
        EXPECT_EQ(input.decelerate_, c.decelerate) << c.radians;
        EXPECT_EQ(input.turn_left_, c.left) << c.radians;
        EXPECT_EQ(input.turn_right_, c.right) << c.radians;
    }
    // Backing at more than 2.5 m/s it only steers: the beam holds the ball to
    // the tank, which would shove it before its tail.
    field_.ball = ahead(3.0f, 2.5f);
    place(tankOf(*bot), CENTRE);
    tankOf(*bot)->setLinearVel(Vector(0, 0, 3));
    bot->setState(AIPlayerSoccer::SB_NEAR_BALL);
    bot->handleLogic(0.1f);
    EXPECT_EQ(buttons(tankOf(*bot)->getPlayerInput()), "--L-");
}

// Only the tank of a team nearest to the ball plays it; a team mate drives
// to its place beside the play (the cell nearest to 16 m to the side and
// 6 m back towards its own goal: (48, 76)) and waits there, braked, its
// standing not counted as stuck.
TEST_F(AIPlayerSoccerTest, theNearestOfATeamPlaysTheBallTheOthersWaitBesideThePlay)
{
    AIPlayerSoccer* player = addBot(0); // team 0, attacks the red goal (+z)
    addBot(1);                          // team 1
    AIPlayerSoccer* mate = addBot(2);   // team 0
    ASSERT_EQ(logic_->getScore().getTeamId(mate->getAddress()), 0u);
    field_.has_ball = true;
    field_.ball = Vector(64, 1, 80);
    place(tankOf(*player), Vector(64, 1, 70));

    tickAt(mate, AIPlayerSoccer::SB_IDLE, Vector(64, 1, 56));
    ASSERT_EQ(mate->getState(), AIPlayerSoccer::SB_CHASE_BALL);
    EXPECT_FALSE(mate->isWaiting());
    EXPECT_TRUE(mate->getPath().empty()) << "its place is in sight";
    EXPECT_TRUE(drives(tankOf(*mate)->getPlayerInput()));

    driveOff(mate);
    for (int i = 0; i < 40; ++i)
        tickAt(mate, AIPlayerSoccer::SB_CHASE_BALL, Vector(49, 1, 77));
    EXPECT_TRUE(mate->isWaiting());
    EXPECT_FALSE(drives(tankOf(*mate)->getPlayerInput()));
    EXPECT_EQ(mate->getStuckTime(), 0.0f) << "4 s standing at its place";
    // Rolling into its place it brakes: backwards against the way it rolls.
    place(tankOf(*mate), Vector(49, 1, 77));
    tankOf(*mate)->setLinearVel(Vector(0, 0, -3));
    mate->handleLogic(0.1f);
    EXPECT_EQ(buttons(tankOf(*mate)->getPlayerInput()), "-D--");

    tickAt(player, AIPlayerSoccer::SB_IDLE, Vector(64, 1, 70));
    EXPECT_FALSE(player->isWaiting());
    EXPECT_TRUE(drives(tankOf(*player)->getPlayerInput()));
}

// The tank faces -z with its turret ahead; the ball lies 10 m ahead, where
// the turret is on it. A shot from behind the ball goes when the line through
// it leads into the goal, or from far off on towards it.
TEST_F(AIPlayerSoccerTest, theBallIsShotFromBehindWhenTheLineLeadsToTheGoal)
{
    AIPlayerSoccer* bot = addBot(0); // attacks the red goal
    field_.has_ball = true;
    field_.ball = ahead(10.0f);
    struct Case
    {
        const char* what;
        Vector red_goal;
        bool fires;
    };
    const Case cases[] = {
        {"the goal on the line, 40 m on", ahead(50.0f), true},
        {"3 m off the line, 20 m on", ahead(30.0f) + Vector(3, 0, 0), true},
        {"10 m off the line, 20 m on", ahead(30.0f) + Vector(10, 0, 0), false},
        {"6 m off the line, 60 m on", ahead(70.0f) + Vector(6, 0, 0), true},
        {"the goal behind the tank", CENTRE + Vector(0, 0, 40), false},
    };
    for (const Case& c : cases)
    {
        field_.goals[SoccerBotWorld::GOAL_RED] = c.red_goal;
        field_.goals[SoccerBotWorld::GOAL_BLUE] = c.red_goal + (CENTRE - c.red_goal) * 2.0f;
        driveOff(bot);
        tick(bot, AIPlayerSoccer::SB_IDLE);
        ASSERT_EQ(bot->getState(), AIPlayerSoccer::SB_CHASE_BALL) << c.what;
        EXPECT_EQ(tankOf(*bot)->getPlayerInput().fire_cannon_ != PlayerInput::KS_UP, c.fires) << c.what;
    }
}

// Near the ball but not carrying it, the cannon fires only on a shot lined
// up at the goal: at random it would send the ball anywhere.
TEST_F(AIPlayerSoccerTest, nearTheBallTheCannonFiresOnlyAtTheGoal)
{
    AIPlayerSoccer* bot = addBot(0);
    field_.has_ball = true;
    field_.goals[SoccerBotWorld::GOAL_RED] = ahead(30.0f);
    int shots = 0;
    for (int i = 0; i < 300; ++i)
    {
        if (i % 20 == 0)
            driveOff(bot);
        field_.ball = ahead(3.0f, 0.5f);
        tick(bot, AIPlayerSoccer::SB_NEAR_BALL);
        ASSERT_EQ(bot->getState(), AIPlayerSoccer::SB_NEAR_BALL);
        shots += tankOf(*bot)->getPlayerInput().fire_cannon_ != PlayerInput::KS_UP;
    }
    EXPECT_EQ(shots, 0);
}

// A ball where no tank drives is pulled out with the beam: from 12 m towards
// the pitch's middle, or, behind a goal, from 18 m to its side.
TEST_F(AIPlayerSoccerTest, aBallOutOfReachIsPulledOutWithTheBeam)
{
    AIPlayerSoccer* bot = addBot(0);
    field_.has_ball = true;
    // Beyond the grid's last column (x 124): pulled from (128, 64), whose
    // nearest cell is (124, 60).
    chaseAfresh(bot, Vector(140, 1, 64));
    ASSERT_EQ(bot->getState(), AIPlayerSoccer::SB_CHASE_BALL);
    ASSERT_FALSE(bot->getPath().empty());
    EXPECT_EQ(lastCell(*bot), WaypointCell(31, 15)) << "ties go to the lower row";
    driveOff(bot);
    for (int i = 0; i < 40; ++i)
        tickAt(bot, AIPlayerSoccer::SB_CHASE_BALL, Vector(124, 1, 60));
    const PlayerInput& input = tankOf(*bot)->getPlayerInput();
    EXPECT_TRUE(bot->isWaiting());
    EXPECT_EQ(input.fire_secondary_, PlayerInput::KS_HELD);
    EXPECT_NE(input.axis1_, 0.0f) << "the turret turns to the ball";
    EXPECT_FALSE(input.accelerate_ || input.decelerate_);
    EXPECT_EQ(bot->getStuckTime(), 0.0f);

    // Behind the blue goal (64, 4), whose mouth opens towards +z, the spot
    // behind the ball from the red goal lies off the grid: pulled from
    // (46, -2), whose nearest cell is (44, 0) (ties go to the lower column).
    chaseAfresh(bot, Vector(64, 1, -2));
    ASSERT_FALSE(bot->getPath().empty());
    EXPECT_EQ(lastCell(*bot), WaypointCell(11, 0));
}

// The beam is let go at 90 % of its heat and held again from 40 % down; an
// overheated beam is not held.
TEST_F(AIPlayerSoccerTest, theBeamIsLetGoBeforeItOverheats)
{
    AIPlayerSoccer* bot = addBot(0);
    WeaponSystem* beam = tankOf(*bot)->getWeaponSystems()[AIPlayerSoccer::BEAM_SLOT];
    ASSERT_NE(beam, nullptr);
    field_.has_ball = true;
    field_.ball = ahead(3.0f, 0.5f);
    struct Step
    {
        float heat;
        std::int32_t beam;
    };
    for (const Step& step :
         {Step{0.5f, PlayerInput::KS_HELD}, Step{0.9f, PlayerInput::KS_UP}, Step{0.5f, PlayerInput::KS_UP},
          Step{0.4f, PlayerInput::KS_HELD}, Step{0.8f, PlayerInput::KS_HELD}})
    {
        beam->setHeat(step.heat);
        tick(bot, AIPlayerSoccer::SB_NEAR_BALL);
        EXPECT_EQ(tankOf(*bot)->getPlayerInput().fire_secondary_, step.beam) << "heat " << step.heat;
    }
}

TEST_F(AIPlayerSoccerTest, attacksAnEnemyAheadOnAboutOneTickInFive)
{
    AIPlayerSoccer* bot = addBot(0);
    join(1);
    chooseTeam(1, 1);
    requestRespawn(1);
    advance(4.0f);
    Tank* enemy = RulesFixture::tankOf(1);
    ASSERT_NE(enemy, nullptr);
    struct Case
    {
        float distance;
        int at_least, at_most; // attacks in 200 ticks
    };
    for (const Case& c : {Case{4.9f, 0, 0}, Case{6.0f, 15, 70}})
    {
        int attacks = 0;
        for (int i = 0; i < 200; ++i)
        {
            if (i % 20 == 0)
                driveOff(bot);
            place(enemy, ahead(c.distance));
            tick(bot, AIPlayerSoccer::SB_NO_BALL);
            attacks += bot->getState() == AIPlayerSoccer::SB_ATTACK;
        }
        EXPECT_EQ(bot->getTarget(), enemy);
        EXPECT_GE(attacks, c.at_least) << c.distance;
        EXPECT_LE(attacks, c.at_most) << c.distance;
    }
    // Attacking: the cannon, the throttle and the second skill; an enemy that
    // leaves the cone ends it.
    place(enemy, ahead(8.0f));
    tick(bot, AIPlayerSoccer::SB_ATTACK);
    const PlayerInput& input = tankOf(*bot)->getPlayerInput();
    EXPECT_EQ(input.fire_cannon_, PlayerInput::KS_TAPPED);
    EXPECT_TRUE(input.accelerate_);
    EXPECT_EQ(input.second_skill_, PlayerInput::KS_HELD);
    EXPECT_EQ(bot->getState(), AIPlayerSoccer::SB_ATTACK);
    place(enemy, ahead(8.0f, 0.5f));
    tick(bot, AIPlayerSoccer::SB_ATTACK);
    EXPECT_EQ(bot->getState(), AIPlayerSoccer::SB_IDLE);
}

} // namespace
