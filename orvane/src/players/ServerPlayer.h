#pragma once

// The server's record of one connection (or bot): on top of Player, the
// queue of received inputs that smooths network jitter, the bookkeeping that
// decides when the player is sent a correction of its controllable, the
// count of unanswered ready requests, the remote-console authorization, the
// ranking's authentication words and the bot that drives the record.
// Owned by the server's replication manager. Main thread only.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "players/Player.h"
#include "players/PlayerInput.h"

class AIPlayer;

class ServerPlayer : public Player
{
public:
    // The bot code owns the complete type, so it supplies the deleter.
    using AiPlayerPtr = std::unique_ptr<AIPlayer, std::function<void(AIPlayer*)>>;

    explicit ServerPlayer(const udpeer::SystemAddress& address);
    // Copies the settings and counters; the queue starts empty, without bot,
    // with console variables of its own.
    ServerPlayer(const ServerPlayer& other);
    ~ServerPlayer() override;

    // a - b of two 8-bit sequence numbers taken as 0..255, folded to the
    // nearest value: 5 - 250 is 11, 250 - 5 is -11.
    static int sequenceDiff(std::uint8_t a, std::uint8_t b);

    // Queues a received input unless it is late, repeated or more than
    // MAX_SEQUENCE_JUMP steps ahead of the newest queued one.
    void enqueueInput(std::uint8_t sequence, const PlayerInput& input);
    // One physics step of the queue: may apply the next input to the
    // controllable. True when the player is due a correction for the
    // returned sequence number. Needs a controllable.
    bool takeInput(std::uint8_t& sequence);

    // Empties the queue; the previous controllable gets an empty input and
    // loses its owner, the new one is owned by this player.
    void setControllable(Controllable* controllable) override;

    // The ranking identifies the player by these; they are not logged.
    void setAuthData(std::uint32_t first, std::uint32_t second);
    void getAuthData(std::uint32_t& first, std::uint32_t& second) const;

    void incPendingReadies() { ++pending_readies_; }
    // A ready answer that was never asked for must not wrap the count to 255
    // and leave the player unready for good.
    void decPendingReadies()
    {
        if (pending_readies_ > 0)
            --pending_readies_;
    }
    std::uint8_t getPendingReadies() const { return pending_readies_; }

    bool isRconAuthorized() const { return rcon_authorized_; }
    void setRconAuthorized(bool authorized) { rcon_authorized_ = authorized; }

    void setAiPlayer(AiPlayerPtr ai_player) { ai_player_ = std::move(ai_player); }
    AIPlayer* getAiPlayer() const { return ai_player_.get(); }

    std::size_t getQueueSize() const { return input_queue_.size(); }
    float getTotalDelay() const { return total_delay_; }
    bool hadOverflow() const { return deque_overflow_; }
    bool hadUnderflow() const { return deque_underflow_; }

    // An input further ahead than this many steps is taken for garbage.
    static constexpr int MAX_SEQUENCE_JUMP = 50;
    // Consecutive steps with a backlog after which the queue drains faster.
    static constexpr unsigned MAX_BACKLOG_STEPS = 10;

private:
    struct QueuedInput
    {
        std::uint8_t sequence;
        PlayerInput input;
    };

    void registerConsoleVariables();

    AiPlayerPtr ai_player_;
    std::deque<QueuedInput> input_queue_; // oldest first; the front is being applied
    bool correction_toggle_ = false;
    unsigned steps_since_input_ = 0;
    bool deque_overflow_ = false;
    float total_delay_ = 0.2f; // seconds, smoothed queueing plus network delay
    bool rcon_authorized_ = false;
    std::uint8_t pending_readies_ = 0;
    unsigned backlog_steps_ = 0;
    bool deque_underflow_ = false;
    unsigned deque_size_ = 0;
    std::uint32_t auth_words_[2] = {0, 0};
    // Read every physics step: looked up on first use, as a key lookup per
    // player and step showed in the server's tick. The manager keeps the
    // values in place, so a console change still reaches them.
    const unsigned* max_input_deque_size_ = nullptr;
    const float* physics_fps_ = nullptr;
};
