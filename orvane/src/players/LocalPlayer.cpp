/*
 * Predicts the player's controllable ahead of the server and mends the prediction when the server
 * disagrees. applyInput stores the body's state under a step number in a ring of entries;
 * serverCorrection finds the entry with the server's number and compares the two states. On a
 * mismatch, replay steps a copy of the body from the server's state up to the present. The copies
 * live in a separate simulator that fillReplaySimulator stocks with the level. frameMove must run
 * once per physics step, since replay turns differences between numbers into steps.
 */
#include "players/LocalPlayer.h"

#include <cmath>
#include <string>

#include "Assert.h"
#include "Console.h"
#include "objects/Controllable.h"
#include "Exception.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "objects/RigidBody.h"
#include "players/ServerPlayer.h"
#include "physics/CollisionCategories.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeGeom.h"
#include "physics/OdeHeightfieldGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "profiler/Profiler.h"
#include "udpeer/BitStream.h"

namespace
{

const char* const REPLAY_SIMULATOR_NAME = "replaysim";
const unsigned STATE_TYPE_HISTORY = OST_CORE | OST_CLIENT_SIDE_PREDICTION;

// The server's input queue orders the same numbers by the same rule.
int sequenceDiff(std::uint8_t a, std::uint8_t b) { return ServerPlayer::sequenceDiff(a, b); }

void registerSwitches()
{
    // The static initializer runs once in the process, so later corrections do not add the
    // variables again. They go into the console's global group because the switches are shared by
    // all players and outlive each of them.
    static const bool registered = [] {
        Console& console = Console::instance();
        console.addVariable("force_correction", &LocalPlayer::forceCorrection(), console.getGlobalFpGroup());
        console.addVariable("skip_correction", &LocalPlayer::skipCorrection(), console.getGlobalFpGroup());
        console.addVariable("replaying_history", &LocalPlayer::replayingHistory(),
                            console.getGlobalFpGroup());
        return true;
    }();
    (void)registered;
}

std::vector<std::uint8_t> writeState(Controllable& controllable)
{
    udpeer::BitStream stream;
    controllable.writeStateToBitstream(stream, STATE_TYPE_HISTORY);
    // The bytes are copied out because the stream's buffer ends with this function.
    return std::vector<std::uint8_t>(stream.getData(), stream.getData() + stream.getNumberOfBytesUsed());
}

void readState(Controllable& controllable, const std::vector<std::uint8_t>& state)
{
    udpeer::BitStream stream(state.data(), state.size(), false);
    controllable.readStateFromBitstream(stream, OST_CORE, 0);
}

} // namespace

LocalPlayer::LocalPlayer() : Player(udpeer::UNASSIGNED)
{
    createReplaySimulator();
    Console::instance().addVariable("hist_size", &history_size_, getFpGroup());
}

LocalPlayer::~LocalPlayer()
{
    // The observers of static bodies call back into this object: end them
    // before the members they use go.
    getFpGroup().deregisterAll();
    test_controllable_.reset();
    correct_controllable_.reset();
    terrain_geom_.reset();
    static_body_.clear();
    // Last, because the bodies above live in its world and call its removeBody when they are
    // destroyed.
    replay_simulator_.reset();
}

bool& LocalPlayer::forceCorrection()
{
    static bool value = false;
    return value;
}

bool& LocalPlayer::skipCorrection()
{
    static bool value = false;
    return value;
}

bool& LocalPlayer::replayingHistory()
{
    static bool value = false;
    return value;
}

void LocalPlayer::createReplaySimulator()
{
    replay_simulator_ = std::make_unique<physics::OdeSimulator>(REPLAY_SIMULATOR_NAME);
    // Copies of the level never collide with each other: nothing moves them.
    replay_simulator_->enableCollision(physics::CCC_STATIC, physics::CCC_STATIC, false);
}

void LocalPlayer::frameMove() { ++sequence_number_; }

bool LocalPlayer::hasOwnedObject() const { return replay_world_filled_; }

void LocalPlayer::setAddress(const udpeer::SystemAddress& address) { Player::setAddress(address); }

void LocalPlayer::updateHistorySize()
{
    // The head may have wrapped while the tail has not: head 2 and tail HISTORY_SIZE - 3 give 5 -
    // HISTORY_SIZE, which the addition turns into 5 entries.
    history_size_ = history_head_ - history_tail_;
    if (history_size_ < 0)
        history_size_ += HISTORY_SIZE;
}

void LocalPlayer::releaseControllable()
{
    Controllable* old = getControllable();
    if (!old)
        return;
    // On the client a body that nobody predicts neither collides nor falls:
    // it only follows the server's states.
    old->setPlayerInput(PlayerInput());
    old->setLocallyControlled(false);
    if (physics::OdeRigidBody* target = old->getTarget())
    {
        target->setSpace(nullptr);
        target->setGravityMode(false);
        target->setAutoDisable(true);
    }
    old->setOwner(udpeer::UNASSIGNED);
}

void LocalPlayer::setControllable(Controllable* controllable)
{
    // Setting the same object again keeps the history and both copies. Null goes on: it releases
    // the old object and leaves none controlled.
    if (controllable && controllable == getControllable())
    {
        s_log << Log::warning << "Controlled object was already set.\n";
        return;
    }
    // Must come before Player::setControllable, since it finds the old object through
    // getControllable.
    releaseControllable();
    test_controllable_.reset();
    correct_controllable_.reset();

    Player::setControllable(controllable);
    if (controllable)
    {
        correct_controllable_ = controllable->clone(replay_simulator_.get());
        test_controllable_ = controllable->clone(replay_simulator_.get());
    }
    if (controllable && (!correct_controllable_ || !test_controllable_))
    {
        // Steered all the same, only without prediction: corrections are
        // ignored then.
        s_log << Log::error << "Cannot predict " << *controllable << ": it makes no copy for the replay.\n";
        // Both copies or neither: serverCorrection needs the pair, one for the server's state and
        // one for the stored prediction.
        test_controllable_.reset();
        correct_controllable_.reset();
    }
    if (correct_controllable_)
    {
        correct_controllable_->setCollisionCategory(physics::CCC_DYNAMIC, false);
        correct_controllable_->setLocallyControlled(true);
        correct_controllable_->setLocation(CL_CLIENT_PREDICTION);
        correct_controllable_->getTarget()->setName("correct_controllable");

        OMBREL_ASSERT(!test_controllable_->getProxy());
        // This copy only holds a stored state for compareState. Without a space and asleep, it
        // neither gets in the way of the other copy nor moves when the replay steps their common
        // simulator.
        test_controllable_->getTarget()->setSpace(nullptr);
        test_controllable_->getTarget()->setSleeping(true);
        test_controllable_->setLocation(CL_CLIENT_PREDICTION);
        test_controllable_->getTarget()->setName("test_controllable");
    }
    if (controllable)
    {
        controllable->setLocallyControlled(true);
        controllable->setLocation(CL_CLIENT);
        if (physics::OdeRigidBody* target = controllable->getTarget())
        {
            target->changeSpace(nullptr, target->getSimulator()->getActorSpace());
            target->setGravityMode(true);
            target->setAutoDisable(false);
        }
        controllable->setSleeping(false);
        controllable->setCollisionCategory(physics::CCC_LOCAL, false);
        controllable->setOwner(getAddress());
    }

    // Counted on rather than restarted at 0 (see the header).
    ++sequence_number_;
    // Equal indices mean an empty history: entries of the previous object must not be matched with
    // corrections for this one.
    history_tail_ = history_head_ = 0;
    updateHistorySize();
    connection_problem_ = false;
}

// Records the state before the new input takes effect, then applies that input. Returns the number
// of entries still waiting for a correction.
int LocalPlayer::applyInput(const PlayerInput& input)
{
    Controllable* controllable = getControllable();
    OMBREL_ASSERT(controllable);
    if (!controllable)
        return history_size_;

    HistoryEntry& entry = history_[history_head_];
    entry.state = writeState(*controllable);
    entry.sequence_number = sequence_number_;
    // The input in force until now, not the new one: it is what moved the body from the previous
    // entry to this state, and replay uses it for just that stretch.
    entry.input = controllable->getPlayerInput();

    history_head_ = (history_head_ + 1) % HISTORY_SIZE;
    // A head that reaches the tail would read as an empty history, so the oldest entry is given up
    // and at most HISTORY_SIZE - 1 remain. The flag clears on a later call that finds room again.
    if (history_head_ == history_tail_)
    {
        advanceTail();
        s_log << Log::warning << "Connection problem.\n";
        connection_problem_ = true;
    }
    else
    {
        connection_problem_ = false;
    }

    // With a full history the body stops until corrections arrive again.
    controllable->setPlayerInput(connection_problem_ ? PlayerInput() : input);

    updateHistorySize();
    return history_size_;
}

// Works in stages: drop late corrections, move the tail to the entry with this number, read both
// states, then accept the prediction or replay from the server's state. Without a pair of copies
// nothing is done.
void LocalPlayer::serverCorrection(std::uint8_t sequence_number, udpeer::BitStream& state)
{
    profiler::ProfileScope profile("LocalPlayer::serverCorrection");
    Controllable* controllable = getControllable();
    if (!controllable || !correct_controllable_ || !test_controllable_)
        return;

    const unsigned seq = sequence_number;
    s_log << Log::debugClass('b') << "received correction " << seq << "\n";
    s_log << Log::debugClass('b') << "Head sequence_number is "
          << unsigned(history_[history_tail_].sequence_number) << "\n";
    registerSwitches();

    if (historyEmpty())
    {
        s_log << Log::debugClass('n') << "Received correction " << seq
              << " although if there is no input on the way.\n";
        return;
    }

    // With 20 at the tail, a correction for 15 gives -5 and is dropped as late. A difference of
    // -50 or less is not taken for lateness and goes on to the search below.
    const int behind = sequenceDiff(sequence_number, history_[history_tail_].sequence_number);
    if (behind < 0 && behind > -50)
    {
        s_log << Log::debugClass('n')
              << "dropping out-of-order packet in LocalPlayer::serverCorrection. expected "
              << unsigned(history_[history_tail_].sequence_number) << ", got " << seq << "\n";
        return;
    }

    // Older entries need no answer once a newer one has come: with entries 10, 11 and 12, a
    // correction for 12 drops the first two.
    while (sequenceDiff(sequence_number, history_[history_tail_].sequence_number) > 0)
    {
        s_log << Log::debugClass('b') << "dropping history entry "
              << unsigned(history_[history_tail_].sequence_number) << "\n";
        advanceTail();
        if (historyEmpty())
        {
            updateHistorySize();
            s_log << Log::debugClass('b') << "up to date\n";
            return;
        }
    }

    // Runs when no entry carries the number: with entries 10 and 13 and a correction for 12, the
    // loop above drops 10, this one drops 13, and the history is used up.
    while (history_[history_tail_].sequence_number != sequence_number)
    {
        if (historyEmpty())
        {
            updateHistorySize();
            if (admitComplaint())
                s_log << "History consumed. Bailing out.\n";
            return;
        }
        s_log << Log::debugClass('n') << "Got mismatching correction. Got " << seq << ", expected "
              << unsigned(history_[history_tail_].sequence_number) << ". Discarding history entry.\n";
        advanceTail();
    }
    // The loop above may stop on the head slot, whose number is stale.
    if (historyEmpty())
    {
        updateHistorySize();
        if (admitComplaint())
            s_log << "History consumed. Bailing out.\n";
        return;
    }

    HistoryEntry& matching = history_[history_tail_];
    bool server_state_read = false;
    try
    {
        // Server state first, stored state second; the flag between them tells the handler which
        // of the two could not be read.
        correct_controllable_->readStateFromBitstream(state, OST_CORE, 0);
        server_state_read = true;
        readState(*test_controllable_, matching.state);
    }
    catch (const Exception& e)
    {
        // A correction that cannot be read proves nothing: the entry stays
        // pending and the body keeps its predicted state.
        if (admitComplaint())
            s_log << Log::error << "Cannot read " << (server_state_read ? "the stored state for " : "")
                  << "the correction " << seq << ": " << e.getMessage() << "\n";
        return;
    }
    test_controllable_->getTarget()->setSleeping(true);
    updateHistorySize();
    s_log << Log::debugClass('b') << "history size: " << history_size_ << "\n";

    // A matching state confirms the prediction, so the body is left untouched and only the entry
    // goes. The force switch skips the comparison and replays in any case.
    if (!forceCorrection() && correct_controllable_->compareState(*test_controllable_))
    {
        replayingHistory() = false;
        advanceTail();
        updateHistorySize();
        return;
    }
    // The tail stays where it is, so this entry waits until a later correction drops it.
    if (skipCorrection())
        return;

    replayingHistory() = true;
    s_log << Log::debugClass('n') << "state mismatch. starting correction replay\n";
    matching.state = writeState(*correct_controllable_);
    try
    {
        replay(history_tail_);
    }
    catch (const Exception& e)
    {
        // A replay that left the finite numbers behind must not end the game:
        // the body keeps its prediction and the next correction tries again.
        s_log << Log::error << "Replay of the correction " << seq << " failed: " << e.getMessage() << "\n";
    }
    advanceTail();
    updateHistorySize();
}

// Walks from the matching entry to the present. With entries 10 and 13 and a present number of 15,
// it makes 3 steps with the input stored in entry 13, then 2 with the current input, and gives the
// result to the real body.
void LocalPlayer::replay(int matching_index)
{
    const float fps = *GlobalParameters::instance().get<float>("physics.fps");
    const float dt = 1.0f / fps;
    // An fps of 0 makes dt infinite and an infinite one makes it 0; neither can be stepped, nor
    // can a negative value.
    if (!std::isfinite(dt) || !(dt > 0.0f))
    {
        s_log << Log::error << "Cannot replay the history: physics.fps is " << fps << "\n";
        return;
    }
    Controllable* controllable = getControllable();
    std::uint8_t previous = history_[matching_index].sequence_number;
    int index = matching_index;
    for (;;)
    {
        index = (index + 1) % HISTORY_SIZE;
        // The head slot holds no entry yet, so it stands for the present: number and input come
        // from the live object instead.
        const bool present = index == history_head_;
        const std::uint8_t number = present ? sequence_number_ : history_[index].sequence_number;
        correct_controllable_->setPlayerInput(present ? controllable->getPlayerInput()
                                                      : history_[index].input);

        // Inputs sent within one physics step share a number and add no step.
        const int steps = sequenceDiff(number, previous);
        for (int step = 0; step < steps; ++step)
        {
            correct_controllable_->frameMove(dt);
            replay_simulator_->frameMove(dt);
        }

        if (present)
        {
            udpeer::BitStream result;
            correct_controllable_->writeStateToBitstream(result, STATE_TYPE_HISTORY);
            controllable->readStateFromBitstream(result, OST_CORE, 0);
            return;
        }
        // Later entries take over the corrected path. Otherwise the next correction would be
        // compared with the old prediction and start another replay for the same error.
        history_[index].state = writeState(*correct_controllable_);
        previous = number;
    }
}

// Copies static bodies and terrain only. Other moving objects are absent from the replay, so their
// pushes reach the body through the server's states alone.
void LocalPlayer::fillReplaySimulator(GameState& game_state)
{
    // The server asks once per level; a repeated request must not copy the
    // level twice.
    if (!static_body_.empty() || terrain_geom_)
        s_log << Log::warning
              << "Replay simulator already holds the level; only new static bodies are added.\n";
    for (const auto& pair : game_state.getGameObjects())
    {
        GameObject* object = pair.second.get();
        RigidBody* rigid_body = dynamic_cast<RigidBody*>(object);
        OMBREL_ASSERT(rigid_body);
        if (!rigid_body || !rigid_body->getTarget() || !rigid_body->isStatic())
            continue;
        if (static_body_.count(rigid_body))
            continue;

        std::unique_ptr<physics::OdeRigidBody> copy(replay_simulator_->createBody(*rigid_body->getTarget()));
        copy->setTransform(rigid_body->getTransform(false));
        // From the back, so that deleting a shape does not shift the indices still to be visited.
        for (std::size_t i = copy->getGeoms().size(); i-- > 0;)
        {
            if (copy->getGeoms()[i]->isSensor())
                copy->deleteGeom(i);
        }
        for (const std::unique_ptr<physics::OdeGeom>& geom : copy->getGeoms())
        {
            geom->setCategory(physics::CCC_STATIC);
            s_log << Log::debugClass('l') << "added " << geom->getName() << " to replay simulator\n";
        }
        // A body made of sensors alone has nothing left to hit; its copy is destroyed here.
        if (copy->getGeoms().empty())
            continue;

        static_body_[rigid_body] = std::move(copy);
        // Ties the copy's life to the original's. The handle lies in this player's group, which
        // lets the destructor end the callback before the map goes.
        rigid_body->addObserver(
            [this](Observable* observable, std::uint32_t event) { removeStaticBody(observable, event); },
            GOE_SCHEDULED_FOR_DELETION, getFpGroup());
    }

    terrain_geom_ = game_state.createHeightfieldGeom(replay_simulator_->getStaticSpace());
    if (terrain_geom_)
        terrain_geom_->setCategory(physics::CCC_STATIC, replay_simulator_.get());
    replay_world_filled_ = true;
}

void LocalPlayer::removeStaticBody(Observable* object, std::uint32_t)
{
    // The event comes when deletion is scheduled, while the object is still whole; inside its base
    // destructor the cast would give null and find no copy.
    const auto it = static_body_.find(dynamic_cast<const RigidBody*>(object));
    OMBREL_ASSERT(it != static_body_.end());
    if (it == static_body_.end())
        return;
    static_body_.erase(it);
}

// Empties the replay world for a new level. The old level's objects should have been scheduled for
// deletion by now, as their events are what empties static_body_.
void LocalPlayer::reset()
{
    test_controllable_.reset();
    correct_controllable_.reset();
    terrain_geom_.reset();
    replay_world_filled_ = false;
    OMBREL_ASSERT(static_body_.empty());
    // Copies still here belong to the old world and must go before it.
    static_body_.clear();
    // The assignment destroys the old simulator, so everything living in it has to be gone by this
    // point.
    createReplaySimulator();
}
