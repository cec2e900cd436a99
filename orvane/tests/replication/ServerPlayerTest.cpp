/*
 * Follows a client input through the server's player object: enqueueInput filters it by its
 * wrapping 8-bit sequence number, and takeInput later applies it to the attached Controllable. One
 * takeInput call stands for one physics step, and its result says whether a correction is due, not
 * whether an input was applied. The tests carry the sequence number inside the input, so reading
 * the controllable shows which one arrived. The queue limit is a process-wide parameter, so the
 * fixture sets it again before each test. Further tests cover ownership, smoothed delay,
 * authentication words, flood protection, copying and the ready count.
 */
#include <cmath>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GlobalParameters.h"
#include "Log.h"
#include "ReplicationTestSupport.h"
#include "players/ServerPlayer.h"

using namespace replication_test;

namespace
{

const udpeer::SystemAddress ADDRESS(0x0100007F, 40001);

// Marks an input with its sequence number so the applied one can be told.
PlayerInput inputFor(int sequence)
{
    PlayerInput input;
    // The offset is undone by appliedSequence: sequence 14 travels as 1014 and reads back as 14.
    input.fire_cannon_ = sequence + 1000;
    return input;
}

// Until an input is applied this gives KS_UP - 1000, which is not a sequence number, so callers
// compare it with an earlier reading or check it only after a take.
int appliedSequence(const Controllable& c) { return c.getPlayerInput().fire_cannon_ - 1000; }

class ServerPlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        loadCommonConfig(); // physics.fps 60
        // Well above the 31 inputs that the longest test queues, so a cut happens only in tests
        // that lower the limit themselves.
        setMaxQueue(100);
        player_.setControllable(&controllable_);
    }

    // Changes the global parameter, not the player. The value outlives the test that set it, until
    // the next SetUp puts 100 back.
    static void setMaxQueue(unsigned size)
    {
        GlobalParameters::instance().set<unsigned>("server.network.max_input_deque_size", size);
    }

    void enqueue(std::initializer_list<int> sequences)
    {
        for (int s : sequences)
            player_.enqueueInput(std::uint8_t(s), inputFor(s));
    }

    // Declared before player_, so it is destroyed after it and the pointer handed over in SetUp
    // stays valid for the player's whole life.
    PatternControllable controllable_;
    ServerPlayer player_{ADDRESS};
};

} // namespace

// Sequence numbers wrap at 256, so the plain difference is shifted by 256 when the other way round
// is shorter: 5 - 250 = -245 becomes 11, meaning 5 is 11 ahead of 250. At a distance of exactly
// 128 both ways are equally long, and the sign comes out opposite to the plain subtraction: 128 -
// 0 gives -128 and 0 - 128 gives 128.
TEST(ServerPlayerSequenceTest, DifferenceFoldsIntoTheNearestValue)
{
    struct Case
    {
        int a, b, expected;
    };
    const Case cases[] = {
        {5, 250, 11},  {250, 5, -11},  {0, 255, 1},   {255, 0, -1}, {1, 1, 0},
        {127, 0, 127}, {128, 0, -128}, {0, 128, 128}, {51, 1, 50},  {52, 1, 51},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServerPlayer::sequenceDiff(std::uint8_t(c.a), std::uint8_t(c.b)), c.expected)
            << c.a << " - " << c.b;
}

// An input is kept when it is 1 to 50 ahead of the newest kept one. After 1, sequence 52 is
// refused at 51 ahead but 51 is accepted at 50. A dropped input must not move the reference: 250
// is then measured from 51, where 199 folds to -57, and 53 is still only 2 ahead.
TEST_F(ServerPlayerTest, OutOfOrderInputsAreDropped)
{
    struct Case
    {
        int sequence;
        bool kept;
    };
    // Offered in this order; the newest kept sequence is what the next is
    // measured against.
    const std::vector<Case> cases = {
        {254, true},  {255, true}, {0, true}, {1, true}, // wrapping
        {0, false},                                      // late
        {1, false},                                      // repeated
        {52, false},                                     // 51 ahead
        {51, true},                                      // 50 ahead
        {250, false},                                    // far behind
        {53, true},                                      // a gap of 2
    };
    // Nothing is taken in this test, so the queue size equals the number of inputs kept so far.
    std::size_t size = 0;
    for (const Case& c : cases)
    {
        player_.enqueueInput(std::uint8_t(c.sequence), inputFor(c.sequence));
        if (c.kept)
            ++size;
        EXPECT_EQ(player_.getQueueSize(), size) << "sequence " << c.sequence;
    }
}

// Five entries exceed the limit of three, so 10 to 13 are discarded and 14 is applied at once. It
// also stays in the queue as the entry from which the next gap is measured, hence a size of 1 and
// not 0.
TEST_F(ServerPlayerTest, AQueueLongerThanTheMaximumIsCutToItsNewestInput)
{
    setMaxQueue(3);
    enqueue({10, 11, 12, 13, 14});
    std::uint8_t sequence = 0;
    EXPECT_TRUE(player_.takeInput(sequence));
    EXPECT_EQ(sequence, 14);
    EXPECT_EQ(appliedSequence(controllable_), 14);
    EXPECT_EQ(player_.getQueueSize(), 1u);
    EXPECT_TRUE(player_.hadOverflow());
}

// The front entry is only the reference for the gap to the one behind it. With no second entry
// there is no gap, so takeInput returns false, leaves the caller's sequence untouched (still 99)
// and applies nothing, however many steps pass.
TEST_F(ServerPlayerTest, ASingleQueuedInputIsNeverTaken)
{
    enqueue({7});
    for (int step = 0; step < 20; ++step)
    {
        std::uint8_t sequence = 99;
        EXPECT_FALSE(player_.takeInput(sequence));
        EXPECT_EQ(sequence, 99);
    }
    EXPECT_EQ(controllable_.getPlayerInput().fire_cannon_, PlayerInput::KS_UP);
}

// The client counts physics steps: an input two steps before the next one
// covers two server steps. After more than ten steps with a backlog the
// queue drains one step faster.
TEST_F(ServerPlayerTest, InputsAreAppliedForTheStepsTheyCover)
{
    // Queues 31 inputs with a gap of 2. Input 0 is the starting reference and is itself not
    // applied; the first one to reach the controllable is 2.
    for (int s = 0; s <= 60; s += 2)
        player_.enqueueInput(std::uint8_t(s), inputFor(s));

    std::vector<int> applied_at;
    for (int step = 1; step <= 14; ++step)
    {
        // The queued inputs all differ, so a changed reading means that this step applied a new
        // one. The return value can't serve here, since it reports corrections.
        const int before = appliedSequence(controllable_);
        std::uint8_t sequence = 0;
        player_.takeInput(sequence);
        if (appliedSequence(controllable_) != before)
            applied_at.push_back(step);
    }
    // With a gap of 2, input 2 is applied at step 2, input 4 at step 4 and so on up to input 10 at
    // step 10. From step 11 the backlog shortens the wait from two steps to one, so one input is
    // applied per step.
    EXPECT_EQ(applied_at, (std::vector<int>{2, 4, 6, 8, 10, 11, 12, 13, 14}));
    EXPECT_TRUE(player_.hadUnderflow() == false);
}

// Inputs taken in the normal way alternate between correction and none, starting with a
// correction. A step without a new input reports none, and a cut forces one without advancing the
// alternation: 1 yes, 2 no, 8 by the cut, then 9 yes, 10 no, 11 yes.
TEST_F(ServerPlayerTest, ACorrectionFollowsEverySecondInputAndEveryCut)
{
    setMaxQueue(4);
    struct Step
    {
        std::vector<int> arrive; // enqueued before the step
        bool correction;
        int applied; // -1: nothing new
    };
    // The steps build on each other. After step 1 only entry 2 is left; the six arrivals of step 3
    // make seven, over the limit of 4, so the queue shrinks to 8 alone, which is then the
    // reference for 9.
    const std::vector<Step> steps = {
        {{0, 1, 2}, true, 1},          // first input taken: correction
        {{}, false, 2},                // second: none
        {{}, false, -1},               // one entry left: nothing taken
        {{3, 4, 5, 6, 7, 8}, true, 8}, // seven queued, cut: correction
        {{9}, true, 9},                // the cut did not flip the rhythm
        {{10}, false, 10},
        {{11}, true, 11},
    };
    int last = -1;
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        SCOPED_TRACE("step " + std::to_string(i));
        for (int s : steps[i].arrive)
            player_.enqueueInput(std::uint8_t(s), inputFor(s));
        std::uint8_t sequence = 0;
        EXPECT_EQ(player_.takeInput(sequence), steps[i].correction);
        if (steps[i].applied >= 0)
        {
            EXPECT_EQ(appliedSequence(controllable_), steps[i].applied);
            EXPECT_EQ(sequence, steps[i].applied);
            last = steps[i].applied;
        }
        else
        {
            // A step that applies nothing must leave the previous input in force, not reset it.
            EXPECT_EQ(appliedSequence(controllable_), last);
        }
    }
}

TEST_F(ServerPlayerTest, TotalDelayIsSmoothedTowardsQueueAndNetworkDelay)
{
    player_.setNetworkDelay(0.1f);
    enqueue({0, 2, 4});
    std::uint8_t sequence = 0;
    player_.takeInput(sequence); // three queued, gap 2, 60 steps per second
    EXPECT_NEAR(player_.getTotalDelay(), 0.99f * 0.2f + 0.01f * (2 * 2 / 60.0f + 0.1f), 1e-6f);
}

TEST_F(ServerPlayerTest, ANewControllableEmptiesTheQueueAndReleasesTheOldOne)
{
    enqueue({1, 2, 3});
    std::uint8_t sequence = 0;
    // Applies input 2, so the old controllable holds something that the later check can see being
    // cleared.
    player_.takeInput(sequence);
    EXPECT_EQ(controllable_.getOwner(), ADDRESS);

    PatternControllable next;
    player_.setControllable(&next);
    EXPECT_EQ(player_.getQueueSize(), 0u);
    EXPECT_EQ(controllable_.getOwner(), udpeer::UNASSIGNED);
    EXPECT_EQ(controllable_.getPlayerInput().fire_cannon_, PlayerInput::KS_UP);
    EXPECT_EQ(next.getOwner(), ADDRESS);
    EXPECT_EQ(player_.getControllable(), &next);

    // Detaching also matters for lifetime: next is a local and dies before the fixture's player,
    // which would otherwise keep a pointer to it.
    player_.setControllable(nullptr);
    EXPECT_EQ(next.getOwner(), udpeer::UNASSIGNED);
    EXPECT_EQ(player_.getControllable(), nullptr);
}

TEST_F(ServerPlayerTest, AuthenticationWordsAreStoredButNotLogged)
{
    std::ostringstream captured;
    s_log.setStandardOutput(captured);
    player_.setAuthData(12345678u, 87654321u);
    player_.setAuthData(0u, 0u); // the console's rename replaces them
    // Must come before captured goes out of scope, because s_log is global and would go on writing
    // to a destroyed stream.
    s_log.setStandardOutput(std::cout);

    std::uint32_t first = 1, second = 1;
    player_.getAuthData(first, second);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(captured.str().find("12345678"), std::string::npos) << captured.str();
    EXPECT_EQ(captured.str().find("87654321"), std::string::npos) << captured.str();
}

// Four messages use up the allowance, and a single decay is enough to permit another.
TEST(PlayerTest, FloodProtectionRefusesTheFifthMessageUntilItDecays)
{
    Player player(ADDRESS);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE(player.mayPost());
        player.addMessage();
    }
    EXPECT_FALSE(player.mayPost());
    player.decayFloodProtection();
    EXPECT_TRUE(player.mayPost());
}

TEST(PlayerTest, NetworkDelayIsNeverNegative)
{
    Player player(ADDRESS);
    // NaN needs its own case because it compares false with everything, so a plain "less than
    // zero" test would let it through.
    const float cases[][2] = {{0.25f, 0.25f}, {0.0f, 0.0f}, {-1.0f, 0.0f}, {NAN, 0.0f}};
    for (const auto& c : cases)
    {
        player.setNetworkDelay(c[0]);
        EXPECT_FLOAT_EQ(player.getNetworkDelay(), c[1]) << c[0];
    }
}

// A copy takes over the name, the rcon authorization and the pending ready count, but starts with
// an empty input queue. The original lives on the heap so that it can be destroyed while the copy
// is still in use.
TEST(PlayerTest, CopiesKeepTheirOwnConsoleVariables)
{
    loadCommonConfig();
    auto original = std::make_unique<ServerPlayer>(ADDRESS);
    original->setName("Ann");
    original->setRconAuthorized(true);
    original->incPendingReadies();
    original->enqueueInput(1, PlayerInput());
    ServerPlayer copy(*original);
    EXPECT_EQ(copy.getName(), "Ann");
    EXPECT_TRUE(copy.isRconAuthorized());
    EXPECT_EQ(copy.getPendingReadies(), 1);
    EXPECT_EQ(copy.getQueueSize(), 0u);
    // The original's variables go with it; the copy's stay valid (the
    // sanitizers watch the console's pointers).
    original.reset();
    copy.setNetworkDelay(0.5f);
    EXPECT_FLOAT_EQ(copy.getNetworkDelay(), 0.5f);
}

// The count stops at zero: two requests and three answers leave 0, where an unsigned counter would
// have wrapped to a huge value.
TEST_F(ServerPlayerTest, ReadyCountDoesNotWrapOnAnUnaskedAnswer)
{
    player_.incPendingReadies();
    player_.incPendingReadies();
    player_.decPendingReadies();
    EXPECT_EQ(player_.getPendingReadies(), 1);
    player_.decPendingReadies();
    player_.decPendingReadies(); // an answer nobody asked for
    EXPECT_EQ(player_.getPendingReadies(), 0);
}
