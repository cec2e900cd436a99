/*
 * Buffers a client's numbered inputs and feeds them to its controllable at the pace the client
 * produced them. Received inputs join at the back through enqueueInput; takeInput, run once per
 * physics step, keeps the front as the input in effect and replaces it once the gap to the next
 * number has elapsed. A queue with a lasting backlog is drained a little faster, and one above the
 * configured limit is cut to its newest entry. Changing the controllable discards the queue, and
 * the console can watch the counters.
 */
#include "players/ServerPlayer.h"

#include "Assert.h"
#include "Console.h"
#include "objects/Controllable.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "LogText.h"

ServerPlayer::ServerPlayer(const udpeer::SystemAddress& address) : Player(address)
{
    registerConsoleVariables();
}

ServerPlayer::ServerPlayer(const ServerPlayer& other)
    : Player(other), correction_toggle_(other.correction_toggle_),
      steps_since_input_(other.steps_since_input_), deque_overflow_(other.deque_overflow_),
      total_delay_(other.total_delay_), rcon_authorized_(other.rcon_authorized_),
      pending_readies_(other.pending_readies_), deque_underflow_(other.deque_underflow_),
      deque_size_(other.deque_size_)
{
    auth_words_[0] = other.auth_words_[0];
    auth_words_[1] = other.auth_words_[1];
    // The copied base starts with an empty group and the original's variables point into the
    // original, so the copy registers its own members.
    registerConsoleVariables();
}

ServerPlayer::~ServerPlayer()
{
    // The console variables point into this record: end them before the
    // members go.
    getFpGroup().deregisterAll();
}

void ServerPlayer::registerConsoleVariables()
{
    Console& console = Console::instance();
    console.addVariable("network_delay", getNetworkDelayPointer(), getFpGroup());
    console.addVariable("total_delay", &total_delay_, getFpGroup());
    console.addVariable("deque_overflow", &deque_overflow_, getFpGroup());
    console.addVariable("deque_underflow", &deque_underflow_, getFpGroup());
    console.addVariable("deque_size", &deque_size_, getFpGroup());
}

int ServerPlayer::sequenceDiff(std::uint8_t a, std::uint8_t b)
{
    int d = int(a) - int(b);
    // Folding keeps the order across the wrap: 2 - 254 is -252 and becomes 4, so number 2 counts
    // as newer.
    if (d >= 128)
        d -= 256;
    else if (d <= -128)
        d += 256;
    return d;
}

void ServerPlayer::enqueueInput(std::uint8_t sequence, const PlayerInput& input)
{
    // The queue is empty only before the first input and after a change of controllable; any
    // number is then accepted as the starting point.
    int diff = 0;
    if (!input_queue_.empty())
    {
        const std::uint8_t newest = input_queue_.back().sequence;
        diff = sequenceDiff(sequence, newest);
        if (diff <= 0 || diff > MAX_SEQUENCE_JUMP)
        {
            s_log << Log::debugClass('n') << "ServerPlayer::enqueueInput() : Dropped out-of-order packet "
                  << unsigned(sequence) << ". Current: " << unsigned(newest) << "\n";
            return;
        }
    }
    s_log << Log::debugClass('b') << "ServerPlayer::enqueueInput " << unsigned(sequence) << ", "
          << (input_queue_.empty() ? std::string("input is empty.\n")
                                   : "diff is " + std::to_string(diff) + ", input size is " +
                                         std::to_string(input_queue_.size()) + "\n");
    input_queue_.push_back(QueuedInput{sequence, input});
}

bool ServerPlayer::takeInput(std::uint8_t& sequence)
{
    Controllable* controllable = getControllable();
    OMBREL_ASSERT(controllable);
    if (!controllable)
        return false;

    const std::size_t n = input_queue_.size();
    ++steps_since_input_;
    deque_size_ = unsigned(n);

    if (!max_input_deque_size_)
        max_input_deque_size_ =
            GlobalParameters::instance().get<unsigned>("server.network.max_input_deque_size");
    const unsigned max_size = *max_input_deque_size_;
    if (n > max_size)
    {
        // Cut back to the newest input in one step; the client is corrected
        // so that its prediction follows.
        input_queue_.erase(input_queue_.begin(), input_queue_.end() - 1);
        controllable->setPlayerInput(input_queue_.front().input);
        sequence = input_queue_.front().sequence;
        steps_since_input_ = 0;
        deque_overflow_ = true;
        s_log << Log::debugClass('D') << " Deque overflow for " << logText(getName()) << "\n";
        return true;
    }
    deque_overflow_ = false;
    // The front stays queued while it is in effect, because the next gap is measured from its
    // number; a single entry therefore means nothing is waiting.
    if (n < 2)
    {
        backlog_steps_ = 0;
        return false;
    }

    ++backlog_steps_;
    // Physics steps the front input covers: the client counts its steps.
    int steps = sequenceDiff(input_queue_[1].sequence, input_queue_[0].sequence);
    if (!physics_fps_)
        physics_fps_ = GlobalParameters::instance().get<float>("physics.fps");
    const float fps = *physics_fps_;
    // Running average that moves one hundredth of the way to each sample: three queued inputs two
    // steps apart at 50 fps give 2 * 2 / 50 = 0.08 s plus the network delay.
    if (fps > 0.0f)
        total_delay_ = 0.99f * total_delay_ + 0.01f * (float(n - 1) * float(steps) / fps + getNetworkDelay());

    // From the eleventh step in a row with an input waiting, the gap counts one step shorter, so a
    // gap of 3 is due after 2.
    if (backlog_steps_ > MAX_BACKLOG_STEPS)
    {
        s_log << Log::debugClass('D') << "Shrinking deque size for " << logText(getName()) << ".\n";
        --steps;
    }
    // Queued gaps are at least 1, so steps is never negative here.
    const unsigned due = steps > 0 ? unsigned(steps) : 0u;
    if (steps_since_input_ < due)
        return false;

    input_queue_.pop_front();
    controllable->setPlayerInput(input_queue_.front().input);
    sequence = input_queue_.front().sequence;
    deque_underflow_ = steps_since_input_ > due;
    steps_since_input_ = 0;
    if (deque_underflow_)
        s_log << Log::debugClass('D') << "Deque underflow for " << logText(getName()) << "\n";

    // Every second input taken on this path asks for a correction; the overflow path returns
    // earlier and leaves the toggle alone.
    correction_toggle_ = !correction_toggle_;
    return correction_toggle_;
}

void ServerPlayer::setControllable(Controllable* controllable)
{
    // Inputs meant for the old controllable must not steer the new one.
    input_queue_.clear();
    steps_since_input_ = 0;
    if (Controllable* previous = getControllable())
    {
        // The empty input replaces the last one applied, so keys held at the change do not stay in
        // force.
        previous->setPlayerInput(PlayerInput());
        previous->setOwner(udpeer::UNASSIGNED);
    }
    Player::setControllable(controllable);
    if (controllable)
        controllable->setOwner(getAddress());
}

void ServerPlayer::setAuthData(std::uint32_t first, std::uint32_t second)
{
    // The words identify the player to the ranking server like a password:
    // they stay out of the log.
    s_log << logText(getName()) << " auth data set\n";
    auth_words_[0] = first;
    auth_words_[1] = second;
}

void ServerPlayer::getAuthData(std::uint32_t& first, std::uint32_t& second) const
{
    first = auth_words_[0];
    second = auth_words_[1];
}
