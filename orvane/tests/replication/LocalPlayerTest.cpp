#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ode/ode.h>

#include "Console.h"
#include "objects/Controllable.h"
#include "objects/GameState.h"
#include "players/LocalPlayer.h"
#include "LocalPlayerTestSupport.h"
#include "LogCapture.h"
#include "dyn_class_loading/ClassLoader.h"
#include "physics/CollisionCategories.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "udpeer/BitStream.h"

using namespace local_player_test;

namespace
{

const dyn_class_loading::ClassRegistrar<GameObject, DrivenVehicle> registrar("DrivenVehicle");

// A controllable that cannot be copied into the replay world.
class UncopyableVehicle : public DrivenVehicle
{
public:
    std::string getType() const override { return "UncopyableVehicle"; }
    std::unique_ptr<Controllable> clone(physics::OdeSimulator*) override { return nullptr; }
};

const dyn_class_loading::ClassRegistrar<GameObject, UncopyableVehicle>
    uncopyable_registrar("UncopyableVehicle");

struct PhysicsParameters
{
    PhysicsParameters() { setPhysicsParameters(); }
};

// Resets the process-wide switches around each test.
struct Switches
{
    Switches() { clear(); }
    ~Switches() { clear(); }
    static void clear()
    {
        LocalPlayer::forceCorrection() = false;
        LocalPlayer::skipCorrection() = false;
        LocalPlayer::replayingHistory() = false;
    }
};

udpeer::BitStream streamOf(const std::vector<std::uint8_t>& bytes)
{
    return udpeer::BitStream(bytes.data(), bytes.size(), true);
}

PlayerInput forward()
{
    PlayerInput in;
    in.accelerate_ = true;
    return in;
}

bool sameInput(const PlayerInput& a, const PlayerInput& b)
{
    return a.accelerate_ == b.accelerate_ && a.decelerate_ == b.decelerate_ && a.turn_left_ == b.turn_left_ &&
           a.turn_right_ == b.turn_right_ && a.fire_cannon_ == b.fire_cannon_ && a.axis1_ == b.axis1_ &&
           a.axis2_ == b.axis2_;
}

bool samePose(const Matrix& a, const Matrix& b)
{
    for (int i = 0; i < 16; ++i)
        if (a.m_[i] != b.m_[i])
            return false;
    return true;
}

// ---- Prediction against a server twin --------------------------------------

class LocalPlayerPredictionTest : public ::testing::TestWithParam<Floor>
{
protected:
    PhysicsParameters parameters_;
    ModelFolder folder_;
    Switches switches_;
};

TEST_P(LocalPlayerPredictionTest, ReplayBringsAPerturbedBodyOntoTheServersPresent)
{
    TwinWorlds twin(GetParam());
    const int latency = 7;

    // Both sides settle on the floor with the same inputs first.
    int t = 0;
    for (; t < 40; ++t)
        twin.step(t, TwinWorlds::course(t), latency);
    ASSERT_GT(twin.corrections_delivered_, 10);
    EXPECT_LT(distance(*twin.client_vehicle_, *twin.server_vehicle_).length(), 0.02f);
    // Same inputs, same floor: every prediction is confirmed.
    EXPECT_EQ(twin.replays_, 0);

    // A knock the server never saw: the client's body is half a metre off
    // and faster than the server's.
    twin.client_vehicle_->getTarget()->setPosition(twin.client_vehicle_->getPosition() + Vector(0.5f, 0, 0));
    twin.client_vehicle_->getTarget()->setLinearVel(twin.client_vehicle_->getLinearVel() + Vector(0, 0, 2));
    for (int k = 0; k < 6; ++k, ++t)
        twin.step(t, TwinWorlds::course(t), latency);
    ASSERT_GT(distance(*twin.client_vehicle_, *twin.server_vehicle_).length(), 0.4f);

    // The first correction made after the knock arrives and is replayed;
    // at every step after that the client is where the server is, although
    // the course keeps turning and the body keeps touching the floor.
    float worst = 0.0f;
    for (int end = t + 60; t < end; ++t)
    {
        twin.step(t, TwinWorlds::course(t), latency);
        if (t > 40 + latency + 2)
            worst = std::max(worst, distance(*twin.client_vehicle_, *twin.server_vehicle_).length());
    }
    EXPECT_LT(worst, 0.03f);
    // One replay repairs it for good: the corrections after it confirm the
    // replayed states instead of replaying again.
    EXPECT_EQ(twin.replays_, 1);
    // The vehicle really moved, over the floor rather than through it.
    EXPECT_GT((twin.server_vehicle_->getPosition() - Vector(30, 0, 30)).length(), 3.0f);
    const float top = GetParam() == Floor::TERRAIN ? 2.0f : 0.0f;
    EXPECT_NEAR(twin.client_vehicle_->getPosition().y_, top + 0.5f, 0.05f);
    EXPECT_LT(twin.player_.getHistorySize(), 10);
    EXPECT_FALSE(twin.player_.hasConnectionProblem());
}

INSTANTIATE_TEST_SUITE_P(Floors, LocalPlayerPredictionTest,
                         ::testing::Values(Floor::STATIC_BODY, Floor::TERRAIN),
                         [](const ::testing::TestParamInfo<Floor>& info) {
                             return info.param == Floor::TERRAIN ? std::string("Terrain")
                                                                 : std::string("StaticBody");
                         });

// ---- The history ring -------------------------------------------------------

// A vehicle floating in an empty client world: no physics step is taken, so
// every state stays as the test sets it.
class LocalPlayerHistoryTest : public ::testing::Test
{
protected:
    LocalPlayerHistoryTest()
    {
        setClientCategories(*client_.getSimulator());
        vehicle_ = addVehicle(at(0, 5, 0));
    }

    DrivenVehicle* addVehicle(const Matrix& pose)
    {
        std::unique_ptr<RigidBody> made =
            RigidBody::create("vehicle", "DrivenVehicle", client_.getSimulator(), false);
        made->setTransform(pose);
        return static_cast<DrivenVehicle*>(client_.addGameObject(std::move(made)));
    }

    // The server's state of the vehicle at the pose.
    udpeer::BitStream serverState(const Matrix& pose)
    {
        std::unique_ptr<RigidBody> made =
            RigidBody::create("vehicle", "DrivenVehicle", server_.getSimulator(), false);
        made->setTransform(pose);
        udpeer::BitStream state;
        static_cast<DrivenVehicle&>(*made).writeStateToBitstream(state,
                                                                 OST_CORE | OST_CLIENT_SIDE_PREDICTION);
        return state;
    }

    // The correction that agrees with the pending entry of that number.
    udpeer::BitStream confirming(std::uint8_t sequence) const
    {
        for (int i = player_.getHistoryTail(); i != player_.getHistoryHead();
             i = (i + 1) % LocalPlayer::HISTORY_SIZE)
        {
            const LocalPlayer::HistoryEntry& entry = player_.getHistoryEntry(i);
            if (entry.sequence_number == sequence)
                return streamOf(entry.state);
        }
        ADD_FAILURE() << "no entry " << unsigned(sequence);
        return udpeer::BitStream();
    }

    std::uint8_t tailNumber() const
    {
        return player_.getHistoryEntry(player_.getHistoryTail()).sequence_number;
    }

    // Entries numbered first, first + 1, ... one physics step apart.
    void fill(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            player_.applyInput(forward());
            player_.frameMove();
        }
    }

    void advanceSequenceTo(std::uint8_t number)
    {
        while (player_.getSequenceNumber() != number)
            player_.frameMove();
    }

    PhysicsParameters parameters_;
    ModelFolder folder_;
    Switches switches_;
    GameState server_;
    GameState client_;
    LocalPlayer player_;
    DrivenVehicle* vehicle_ = nullptr;
};

TEST_F(LocalPlayerHistoryTest, KeepsTwentyNineEntriesAndThenStopsTheBody)
{
    player_.setControllable(vehicle_);
    PlayerInput turn;
    turn.turn_left_ = true;
    LogCapture log;

    for (int i = 1; i <= 29; ++i)
    {
        EXPECT_EQ(player_.applyInput(i % 2 ? forward() : turn), i);
        player_.frameMove();
    }
    EXPECT_FALSE(player_.hasConnectionProblem());
    EXPECT_TRUE(sameInput(vehicle_->getPlayerInput(), forward()));
    EXPECT_FALSE(log.contains("Connection problem."));
    const std::uint8_t oldest = tailNumber();

    // Full: the oldest goes, and the body gets an empty input, every time.
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(player_.applyInput(forward()), 29);
        player_.frameMove();
        EXPECT_TRUE(player_.hasConnectionProblem());
        EXPECT_TRUE(sameInput(vehicle_->getPlayerInput(), PlayerInput()));
        EXPECT_EQ(tailNumber(), std::uint8_t(oldest + 1 + i));
    }
    EXPECT_EQ(log.count("Connection problem."), 2u);

    // The entry that follows the full ring recorded the empty input that was
    // in force, not the one that was asked for.
    const int last = (player_.getHistoryHead() + LocalPlayer::HISTORY_SIZE - 1) % LocalPlayer::HISTORY_SIZE;
    EXPECT_TRUE(sameInput(player_.getHistoryEntry(last).input, PlayerInput()));

    // A confirming correction frees a slot; the next input goes through.
    udpeer::BitStream correction = confirming(tailNumber());
    player_.serverCorrection(tailNumber(), correction);
    EXPECT_EQ(player_.getHistorySize(), 28);
    EXPECT_EQ(player_.applyInput(turn), 29);
    EXPECT_FALSE(player_.hasConnectionProblem());
    EXPECT_TRUE(sameInput(vehicle_->getPlayerInput(), turn));
}

TEST_F(LocalPlayerHistoryTest, EntryHoldsTheStateAndTheInputThatLedToIt)
{
    player_.setControllable(vehicle_);
    PlayerInput turn;
    turn.turn_left_ = true;
    const std::uint8_t first = player_.getSequenceNumber();
    player_.applyInput(forward());
    player_.frameMove();
    player_.frameMove();
    vehicle_->getTarget()->setPosition(Vector(4, 5, 6));
    player_.applyInput(turn);

    const LocalPlayer::HistoryEntry& a = player_.getHistoryEntry(0);
    const LocalPlayer::HistoryEntry& b = player_.getHistoryEntry(1);
    EXPECT_EQ(a.sequence_number, first);
    EXPECT_EQ(b.sequence_number, std::uint8_t(first + 2));
    EXPECT_TRUE(sameInput(a.input, PlayerInput()));
    EXPECT_TRUE(sameInput(b.input, forward()));

    // The state is the prediction form: the flag, then the core state.
    std::unique_ptr<RigidBody> reader =
        RigidBody::create("vehicle", "DrivenVehicle", server_.getSimulator(), false);
    udpeer::BitStream stored = streamOf(b.state);
    bool prediction = false;
    ASSERT_TRUE(stored.read(prediction));
    EXPECT_TRUE(prediction);
    stored.resetReadPointer();
    reader->readStateFromBitstream(stored, OST_CORE, 0);
    EXPECT_LT((reader->getPosition() - Vector(4, 5, 6)).length(), 1e-3f);
}

TEST_F(LocalPlayerHistoryTest, CorrectionsAreJudgedByTheirWrappedDistanceToTheOldestEntry)
{
    struct Case
    {
        const char* what;
        std::uint8_t tail; // number of the oldest of five entries one step apart
        int offset;        // of the correction from the oldest entry
        int size_after;    // -1: unchanged
        const char* line;
    };
    const Case cases[] = {
        {"one behind", 10, -1, -1,
         "dropping out-of-order packet in LocalPlayer::serverCorrection. expected 10, got 9"},
        {"49 behind", 10, -49, -1, "dropping out-of-order packet"},
        {"49 behind across the wrap", 20, -49, -1, "expected 20, got 227"},
        {"50 behind", 10, -50, 0, "History consumed. Bailing out."},
        {"100 behind", 120, -100, 0, "History consumed. Bailing out."},
        {"the oldest", 10, 0, 4, "history size: 5"},
        {"the third drops two", 10, 2, 2, "dropping history entry 11"},
        {"the third across the wrap", 254, 2, 2, "dropping history entry 255"},
        {"past the newest", 10, 7, 0, "up to date"},
    };
    player_.setControllable(vehicle_);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        player_.setControllable(nullptr);
        player_.setControllable(vehicle_);
        advanceSequenceTo(c.tail);
        fill(5);
        ASSERT_EQ(tailNumber(), c.tail);
        const std::uint8_t number = std::uint8_t(c.tail + c.offset);
        udpeer::BitStream correction =
            c.offset >= 0 && c.offset < 5 ? confirming(number) : serverState(at(0, 5, 0));
        const Vector before = vehicle_->getPosition();
        LogCapture log;
        player_.serverCorrection(number, correction);
        EXPECT_EQ(player_.getHistorySize(), c.size_after < 0 ? 5 : c.size_after);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        EXPECT_EQ(vehicle_->getPosition(), before);
        EXPECT_FALSE(LocalPlayer::replayingHistory());
    }
}

// Discarding entries while looking for the number can end on the free slot at
// the head, which still holds an old entry; its number must not count.
TEST_F(LocalPlayerHistoryTest, LeftoverSlotAtTheHeadIsNoMatch)
{
    player_.setControllable(vehicle_);
    advanceSequenceTo(10);
    fill(6); // slots 0 .. 5 hold 10 .. 15
    player_.setControllable(nullptr);
    player_.setControllable(vehicle_);
    advanceSequenceTo(80);
    fill(5); // slots 0 .. 4 hold 80 .. 84; slot 5 still says 15
    ASSERT_EQ(player_.getHistoryEntry(player_.getHistoryHead()).sequence_number, 15);

    udpeer::BitStream correction = serverState(at(40, 5, 0));
    const Vector before = vehicle_->getPosition();
    LogCapture log;
    player_.serverCorrection(15, correction);
    EXPECT_TRUE(log.contains("History consumed. Bailing out.")) << log.text();
    EXPECT_EQ(player_.getHistorySize(), 0);
    EXPECT_EQ(vehicle_->getPosition(), before);
    EXPECT_FALSE(LocalPlayer::replayingHistory());
}

TEST_F(LocalPlayerHistoryTest, SequenceNumbersWrapWithoutDisturbingTheMatch)
{
    player_.setControllable(vehicle_);
    advanceSequenceTo(252);
    fill(8); // 252 .. 255, 0 .. 3
    EXPECT_EQ(player_.getSequenceNumber(), 4);
    udpeer::BitStream correction = confirming(1);
    LogCapture log;
    player_.serverCorrection(1, correction);
    // 252 .. 0 were older, 1 is confirmed, 2 and 3 stay.
    EXPECT_EQ(player_.getHistorySize(), 2);
    EXPECT_EQ(tailNumber(), 2);
    EXPECT_EQ(log.count("dropping history entry"), 5u);
    EXPECT_FALSE(log.contains("Bailing out"));
}

TEST_F(LocalPlayerHistoryTest, EmptyHistoryIgnoresCorrections)
{
    udpeer::BitStream correction = serverState(at(9, 9, 9));
    // Without a controllable nothing at all happens.
    LogCapture quiet;
    player_.serverCorrection(0, correction);
    EXPECT_EQ(quiet.text(), "");

    player_.setControllable(vehicle_);
    LogCapture log;
    correction.resetReadPointer();
    player_.serverCorrection(player_.getSequenceNumber(), correction);
    EXPECT_TRUE(log.contains("although if there is no input on the way.")) << log.text();
    EXPECT_EQ(vehicle_->getPosition(), Vector(0, 5, 0));
}

TEST_F(LocalPlayerHistoryTest, MatchingCorrectionOnlyConfirmsTheEntry)
{
    player_.setControllable(vehicle_);
    fill(3);
    const std::vector<std::uint8_t> stored = player_.getHistoryEntry(1).state;
    const Matrix pose = vehicle_->getTransform(false);
    const std::uint8_t first = tailNumber();
    udpeer::BitStream correction = confirming(first);
    LocalPlayer::replayingHistory() = true;

    player_.serverCorrection(first, correction);
    EXPECT_EQ(player_.getHistorySize(), 2);
    EXPECT_EQ(tailNumber(), std::uint8_t(first + 1));
    EXPECT_FALSE(LocalPlayer::replayingHistory());
    EXPECT_TRUE(samePose(vehicle_->getTransform(false), pose));
    EXPECT_EQ(player_.getHistoryEntry(1).state, stored);
}

TEST_F(LocalPlayerHistoryTest, MismatchReplaysTheLaterInputsOntoTheBody)
{
    player_.setControllable(vehicle_);
    fill(3);
    const std::uint8_t first = tailNumber();
    // The server had the body 2 m further along x, at rest, at the first entry.
    udpeer::BitStream correction = serverState(at(2, 5, 0));

    player_.serverCorrection(first, correction);
    EXPECT_TRUE(LocalPlayer::replayingHistory());
    EXPECT_EQ(player_.getHistorySize(), 2);
    // Three steps of falling and thrust from there: x is kept, y has dropped.
    const Vector p = vehicle_->getPosition();
    EXPECT_NEAR(p.x_, 2.0f, 1e-3f);
    EXPECT_LT(p.y_, 5.0f);
    EXPECT_GT(p.z_, 0.0f);
    // The later entries were rewritten with the replayed states.
    std::unique_ptr<RigidBody> reader =
        RigidBody::create("vehicle", "DrivenVehicle", server_.getSimulator(), false);
    udpeer::BitStream second = streamOf(player_.getHistoryEntry(1).state);
    reader->readStateFromBitstream(second, OST_CORE, 0);
    EXPECT_NEAR(reader->getPosition().x_, 2.0f, 1e-3f);
}

TEST_F(LocalPlayerHistoryTest, SwitchesForceOrSkipTheReplay)
{
    struct Case
    {
        const char* what;
        bool force;
        bool skip;
        bool matching;
        bool replays;
        int size_after;
    };
    const Case cases[] = {
        {"force on a match", true, false, true, true, 2},
        {"skip on a mismatch", false, true, false, false, 3},
        {"skip on a match still confirms", false, true, true, false, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        player_.setControllable(nullptr);
        vehicle_->getTarget()->setPosition(Vector(0, 5, 0));
        player_.setControllable(vehicle_);
        fill(3);
        const Vector before = vehicle_->getPosition();
        LocalPlayer::forceCorrection() = c.force;
        LocalPlayer::skipCorrection() = c.skip;
        LocalPlayer::replayingHistory() = false;
        const std::uint8_t first = tailNumber();
        udpeer::BitStream correction = c.matching ? confirming(first) : serverState(at(3, 5, 0));
        player_.serverCorrection(first, correction);
        EXPECT_EQ(LocalPlayer::replayingHistory(), c.replays);
        EXPECT_EQ(player_.getHistorySize(), c.size_after);
        if (c.replays)
            EXPECT_NE(vehicle_->getPosition(), before);
        else
            EXPECT_EQ(vehicle_->getPosition(), before);
    }
    // They are the console's variables.
    Console::instance().executeCommand("set skip_correction 0");
    Console::instance().executeCommand("set force_correction 1");
    EXPECT_TRUE(LocalPlayer::forceCorrection());
    EXPECT_FALSE(LocalPlayer::skipCorrection());
}

TEST_F(LocalPlayerHistoryTest, UnreadableCorrectionChangesNothing)
{
    player_.setControllable(vehicle_);
    fill(3);
    const std::uint8_t first = tailNumber();
    const Vector before = vehicle_->getPosition();
    const udpeer::BitStream whole = serverState(at(3, 5, 0));
    const std::vector<std::uint8_t> bytes(whole.getData(), whole.getData() + whole.getNumberOfBytesUsed());

    for (std::size_t keep : {std::size_t(0), std::size_t(1), bytes.size() / 2, bytes.size() - 3})
    {
        SCOPED_TRACE(keep);
        udpeer::BitStream cut(bytes.data(), keep, true);
        LogCapture log;
        EXPECT_NO_THROW(player_.serverCorrection(first, cut));
        EXPECT_TRUE(log.contains("Cannot read the correction")) << log.text();
        EXPECT_EQ(player_.getHistorySize(), 3);
        EXPECT_EQ(tailNumber(), first);
        EXPECT_EQ(vehicle_->getPosition(), before);
    }
    // A state that is not finite is refused the same way.
    udpeer::BitStream nan;
    nan.write(true);
    nan.writeOrthMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1);
    nan.write(std::nanf("")); // the length of the position
    LogCapture log;
    player_.serverCorrection(first, nan);
    EXPECT_TRUE(log.contains("Cannot read")) << log.text();
    EXPECT_EQ(player_.getHistorySize(), 3);
}

// A correction the player cannot use is the server's fault: whether it is
// logged is the connection's bound's to decide, which it asks once per
// correction.
TEST_F(LocalPlayerHistoryTest, ComplaintsAboutCorrectionsPassTheGate)
{
    int asked = 0;
    bool admit = false;
    player_.setComplaintGate([&] {
        ++asked;
        return admit;
    });
    const udpeer::BitStream whole = serverState(at(3, 5, 0));
    const std::vector<std::uint8_t> bytes(whole.getData(), whole.getData() + whole.getNumberOfBytesUsed());
    for (const bool admitted : {false, true})
    {
        SCOPED_TRACE(admitted);
        player_.setControllable(nullptr);
        player_.setControllable(vehicle_);
        fill(3);
        const std::uint8_t first = tailNumber();
        admit = admitted;
        asked = 0;
        LogCapture log;
        for (int i = 0; i < 3; ++i)
        {
            udpeer::BitStream cut(bytes.data(), bytes.size() / 2, true);
            player_.serverCorrection(first, cut);
        }
        // Fifty behind the oldest entry: nothing of the history matches.
        udpeer::BitStream stale = serverState(at(3, 5, 0));
        player_.serverCorrection(std::uint8_t(first - 50), stale);
        EXPECT_EQ(asked, 4);
        EXPECT_EQ(log.count("Cannot read the correction"), admitted ? 3u : 0u) << log.text();
        EXPECT_EQ(log.count("History consumed. Bailing out."), admitted ? 1u : 0u) << log.text();
    }
    player_.setComplaintGate(nullptr);
}

// ---- Changing the controllable ---------------------------------------------

TEST_F(LocalPlayerHistoryTest, TakingAControllableSetsUpTheBodyAndItsCopies)
{
    const udpeer::SystemAddress me(0x0100007f, 4000);
    player_.setAddress(me);
    player_.setControllable(vehicle_);

    physics::OdeRigidBody* target = vehicle_->getTarget();
    EXPECT_EQ(vehicle_->getOwner(), me);
    EXPECT_TRUE(vehicle_->isLocallyControlled());
    EXPECT_EQ(vehicle_->getLocation(), CL_CLIENT);
    EXPECT_FALSE(target->isSleeping());
    EXPECT_EQ(dBodyGetAutoDisableFlag(target->getId()), 0);
    EXPECT_EQ(dBodyGetGravityMode(target->getId()), 1);
    for (const auto& geom : target->getGeoms())
    {
        EXPECT_EQ(geom->getCategory(), physics::CCC_LOCAL);
        EXPECT_EQ(geom->getSpace(), client_.getSimulator()->getActorSpace());
    }

    Controllable* correct = player_.getCorrectControllable();
    ASSERT_NE(correct, nullptr);
    EXPECT_EQ(correct->getTarget()->getSimulator(), player_.getReplaySimulator());
    EXPECT_EQ(correct->getTarget()->getName(), "correct_controllable");
    EXPECT_EQ(correct->getLocation(), CL_CLIENT_PREDICTION);
    EXPECT_TRUE(correct->isLocallyControlled());
    for (const auto& geom : correct->getTarget()->getGeoms())
        EXPECT_EQ(geom->getCategory(), physics::CCC_DYNAMIC);
    // The test copy never collides; with the correct one the replay world
    // holds both copies.
    EXPECT_EQ(player_.getReplaySimulator()->getBodies().size(), 2u);
    for (physics::OdeRigidBody* body : player_.getReplaySimulator()->getBodies())
    {
        if (body->getName() != "test_controllable")
            continue;
        EXPECT_TRUE(body->isSleeping());
        for (const auto& geom : body->getGeoms())
            EXPECT_EQ(geom->getSpace(), nullptr);
    }

    // Taking it again is refused and keeps the history.
    fill(2);
    LogCapture log;
    player_.setControllable(vehicle_);
    EXPECT_TRUE(log.contains("Controlled object was already set."));
    EXPECT_EQ(player_.getHistorySize(), 2);
}

TEST_F(LocalPlayerHistoryTest, GivingUpAControllableLeavesItToTheServer)
{
    player_.setAddress(udpeer::SystemAddress(0x0100007f, 4000));
    player_.setControllable(vehicle_);
    fill(4);
    DrivenVehicle* other = addVehicle(at(10, 5, 0));
    player_.setControllable(other);

    physics::OdeRigidBody* target = vehicle_->getTarget();
    EXPECT_EQ(vehicle_->getOwner(), udpeer::UNASSIGNED);
    EXPECT_FALSE(vehicle_->isLocallyControlled());
    EXPECT_TRUE(sameInput(vehicle_->getPlayerInput(), PlayerInput()));
    EXPECT_EQ(dBodyGetAutoDisableFlag(target->getId()), 1);
    EXPECT_EQ(dBodyGetGravityMode(target->getId()), 0);
    for (const auto& geom : target->getGeoms())
        EXPECT_EQ(geom->getSpace(), nullptr);
    EXPECT_EQ(player_.getHistorySize(), 0);
    EXPECT_EQ(player_.getReplaySimulator()->getBodies().size(), 2u);
    EXPECT_EQ(player_.getCorrectControllable()->getTarget()->getName(), "correct_controllable");

    player_.setControllable(nullptr);
    EXPECT_EQ(player_.getCorrectControllable(), nullptr);
    EXPECT_TRUE(player_.getReplaySimulator()->isEmpty());
    EXPECT_EQ(player_.getHistorySize(), 0);
}

TEST_F(LocalPlayerHistoryTest, BodyWithoutReplayCopiesIsSteeredWithoutPrediction)
{
    std::unique_ptr<RigidBody> made =
        RigidBody::create("vehicle", "UncopyableVehicle", client_.getSimulator(), false);
    made->setTransform(at(5, 5, 0));
    auto* uncopyable = static_cast<Controllable*>(client_.addGameObject(std::move(made)));
    LogCapture log;
    player_.setControllable(uncopyable);
    EXPECT_TRUE(log.contains("Cannot predict vehicle")) << log.text();
    EXPECT_EQ(player_.getCorrectControllable(), nullptr);
    EXPECT_TRUE(player_.getReplaySimulator()->isEmpty());
    EXPECT_TRUE(uncopyable->isLocallyControlled());

    EXPECT_EQ(player_.applyInput(forward()), 1);
    EXPECT_TRUE(sameInput(uncopyable->getPlayerInput(), forward()));
    udpeer::BitStream correction = serverState(at(9, 9, 9));
    player_.serverCorrection(tailNumber(), correction);
    EXPECT_EQ(uncopyable->getPosition(), Vector(5, 5, 0));
    EXPECT_EQ(player_.getHistorySize(), 1);
}

// With the count restarted at 0 for the new body, a correction meant for an
// entry of the old body could carry the number of a new entry, be taken for
// it, and replay the old body's state onto the new one.
TEST_F(LocalPlayerHistoryTest, CorrectionForThePreviousControllableCannotMoveTheNewOne)
{
    player_.setControllable(nullptr);
    advanceSequenceTo(0);
    player_.setControllable(vehicle_);
    fill(8); // the old body's entries
    const std::uint8_t old_number = std::uint8_t(tailNumber() + 3);
    // What the server last knew of the old body, far from the new one.
    udpeer::BitStream old_state = serverState(at(-50, 5, 0));

    DrivenVehicle* respawned = addVehicle(at(20, 5, 0));
    player_.setControllable(respawned);
    fill(8);
    const Vector before = respawned->getPosition();
    for (int i = 0; i < 8; ++i)
    {
        const int index = (player_.getHistoryTail() + i) % LocalPlayer::HISTORY_SIZE;
        EXPECT_NE(player_.getHistoryEntry(index).sequence_number, old_number)
            << "a new entry shares the old number";
    }

    LogCapture log;
    player_.serverCorrection(old_number, old_state);
    EXPECT_EQ(respawned->getPosition(), before);
    EXPECT_FALSE(LocalPlayer::replayingHistory());
    EXPECT_EQ(player_.getHistorySize(), 8);
    EXPECT_TRUE(log.contains("dropping out-of-order packet")) << log.text();

    // The new body's own corrections still work.
    udpeer::BitStream own = confirming(tailNumber());
    player_.serverCorrection(tailNumber(), own);
    EXPECT_EQ(player_.getHistorySize(), 7);
}

// ---- The replay world -------------------------------------------------------

class LocalPlayerReplayWorldTest : public ::testing::Test
{
protected:
    RigidBody* add(const std::string& model, const Matrix& pose)
    {
        std::unique_ptr<RigidBody> made =
            RigidBody::create(model, "RigidBody", client_.getSimulator(), false);
        made->setTransform(pose);
        return static_cast<RigidBody*>(client_.addGameObject(std::move(made)));
    }

    const physics::OdeRigidBody* copyAt(const Vector& position) const
    {
        for (physics::OdeRigidBody* body : player_.getReplaySimulator()->getBodies())
            if ((body->getPosition() - position).length() < 1e-4f)
                return body;
        return nullptr;
    }

    PhysicsParameters parameters_;
    ModelFolder folder_;
    GameState client_;
    LocalPlayer player_;
};

TEST_F(LocalPlayerReplayWorldTest, CopiesTheStaticBodiesWithoutSensorsAndTheTerrain)
{
    client_.setTerrainData(flatTerrain(1.0f), 0);
    add("floor", at(0, -0.5f, 0));
    add("gate", at(5, 1.5f, 5));
    add("beam", at(-5, 1.5f, -5)); // nothing but a sensor
    add("crate", at(0, 3, 0));     // moves: not part of the level
    EXPECT_FALSE(player_.hasOwnedObject());

    LogCapture log;
    player_.fillReplaySimulator(client_);
    EXPECT_TRUE(player_.hasOwnedObject());
    EXPECT_EQ(player_.getReplaySimulator()->getBodies().size(), 2u);
    const physics::OdeRigidBody* gate = copyAt(Vector(5, 1.5f, 5));
    ASSERT_NE(gate, nullptr);
    ASSERT_EQ(gate->getGeoms().size(), 1u);
    EXPECT_EQ(gate->getGeoms()[0]->getName(), "post");
    EXPECT_EQ(gate->getGeoms()[0]->getCategory(), physics::CCC_STATIC);
    EXPECT_EQ(gate->getGeoms()[0]->getSpace(), player_.getReplaySimulator()->getStaticSpace());
    ASSERT_NE(copyAt(Vector(0, -0.5f, 0)), nullptr);
    EXPECT_TRUE(log.contains("added post to replay simulator"));
    EXPECT_TRUE(log.contains("added slab to replay simulator"));
    EXPECT_FALSE(log.contains("trigger"));

    // A second ready request of the same level adds nothing twice.
    log.clear();
    player_.fillReplaySimulator(client_);
    EXPECT_EQ(player_.getReplaySimulator()->getBodies().size(), 2u);
    EXPECT_TRUE(log.contains("Replay simulator already holds the level")) << log.text();

    // A crate dropped into the replay world lands on the terrain's copy.
    std::unique_ptr<RigidBody> probe =
        RigidBody::create("crate", "RigidBody", player_.getReplaySimulator(), false);
    probe->setTransform(at(50, 3, 50)); // beyond the floor, over the terrain
    probe->setCollisionCategory(1, false);
    probe->setSleeping(false);
    for (int i = 0; i < 120; ++i)
    {
        probe->frameMove(STEP);
        player_.getReplaySimulator()->frameMove(STEP);
    }
    EXPECT_NEAR(probe->getPosition().y_, 1.5f, 0.05f);
}

TEST_F(LocalPlayerReplayWorldTest, DeletedLevelBodiesLeaveTheReplayWorld)
{
    RigidBody* gate = add("gate", at(5, 1.5f, 5));
    add("floor", at(0, -0.5f, 0));
    player_.fillReplaySimulator(client_);
    ASSERT_EQ(player_.getReplaySimulator()->getBodies().size(), 2u);

    client_.deleteGameObject(gate->getId());
    EXPECT_EQ(player_.getReplaySimulator()->getBodies().size(), 1u);
    EXPECT_EQ(copyAt(Vector(5, 1.5f, 5)), nullptr);

    // The order of a game reset: objects first, then the player.
    client_.deleteAllGameObjects();
    EXPECT_TRUE(player_.getReplaySimulator()->isEmpty());
    player_.reset();
    EXPECT_FALSE(player_.hasOwnedObject());
    EXPECT_TRUE(player_.getReplaySimulator()->isEmpty());
    EXPECT_EQ(player_.getReplaySimulator()->getName(), "replaysim");

    // The next level fills it again.
    add("floor", at(0, -0.5f, 0));
    player_.fillReplaySimulator(client_);
    EXPECT_EQ(player_.getReplaySimulator()->getBodies().size(), 1u);
    EXPECT_TRUE(player_.hasOwnedObject());
}

TEST_F(LocalPlayerReplayWorldTest, ReplayWorldSurvivesEitherOrderOfDestruction)
{
    // The player goes first while the level still stands; a second player
    // outlives its level. Neither may leave a dangling body or observer.
    {
        LocalPlayer early;
        add("floor", at(0, -0.5f, 0));
        early.fillReplaySimulator(client_);
        EXPECT_EQ(early.getReplaySimulator()->getBodies().size(), 1u);
    }
    auto late = std::make_unique<LocalPlayer>();
    {
        GameState level;
        std::unique_ptr<RigidBody> floor =
            RigidBody::create("floor", "RigidBody", level.getSimulator(), false);
        level.addGameObject(std::move(floor));
        late->fillReplaySimulator(level);
        EXPECT_EQ(late->getReplaySimulator()->getBodies().size(), 1u);
    }
    EXPECT_TRUE(late->getReplaySimulator()->isEmpty());
    late.reset();
    client_.deleteAllGameObjects();
}

TEST_F(LocalPlayerReplayWorldTest, EveryPlayerShowsItsOwnHistorySize)
{
    LocalPlayer second;
    Console& console = Console::instance();
    EXPECT_GE(console.findVariable("hist_size"), 0);
    EXPECT_GE(console.findVariable("hist_size(1)"), 0);
}

} // namespace
