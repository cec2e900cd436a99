#pragma once

// The client's record of its own player and the home of client-side
// prediction. Inputs are applied to the controllable at once; for every input
// the body's state and the input that led to it are kept in a small ring. The
// server's corrections are compared with that ring, and on a mismatch the
// stored inputs are replayed from the server's state in a private physics
// world holding copies of the level's static bodies and terrain; the result is
// put on the real body. Held by value by the client's replication manager;
// main thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "players/Player.h"
#include "players/PlayerInput.h"

class Controllable;
class GameState;
class Observable;
class RigidBody;

namespace physics
{
class OdeHeightfieldGeom;
class OdeRigidBody;
class OdeSimulator;
} // namespace physics

namespace udpeer
{
class BitStream;
}

class LocalPlayer : public Player
{
public:
    struct HistoryEntry
    {
        std::uint8_t sequence_number = 0;
        std::vector<std::uint8_t> state; // written with OST_CORE | OST_CLIENT_SIDE_PREDICTION
        PlayerInput input;               // the input that led from the previous entry to this one
    };

    // Slots of the ring; one always stays free, so at most HISTORY_SIZE - 1
    // inputs are unconfirmed.
    static constexpr int HISTORY_SIZE = 30;

    LocalPlayer();
    ~LocalPlayer() override;

    LocalPlayer(const LocalPlayer&) = delete;
    LocalPlayer& operator=(const LocalPlayer&) = delete;

    // After every client physics step: the sequence number counts them.
    void frameMove();

    std::uint8_t getSequenceNumber() const { return sequence_number_; }
    bool hasConnectionProblem() const { return connection_problem_; }
    // True from the first ready request of a level until reset.
    bool hasOwnedObject() const;
    // The copy in the replay world that takes the server's states; null
    // without controllable. Not owned by the caller.
    Controllable* getCorrectControllable() const { return correct_controllable_.get(); }
    physics::OdeSimulator* getReplaySimulator() const { return replay_simulator_.get(); }
    void setAddress(const udpeer::SystemAddress& address);

    // Gives up the current controllable (it stops colliding and falling and
    // only follows the server) and predicts the new one, or none with null.
    // Empties the history. The sequence number goes on counting, one further:
    // a correction still in flight for the controllable given up then carries
    // a number older than every new entry and is dropped as stale, where a
    // count restarted at 0 could land it on a new entry and move the new body
    // to the old one's place.
    void setControllable(Controllable* controllable) override;

    // Records the controllable's state and current input, then applies input
    // (an empty one when the history is full). Returns the history size.
    // Needs a controllable.
    int applyInput(const PlayerInput& input);

    // The server's state of the controllable when it applied the input with
    // this sequence number. Confirms the history entry, or replays the later
    // inputs from the server's state when it differs. A state that cannot be
    // read is logged and leaves the body and the history as they were.
    void serverCorrection(std::uint8_t sequence_number, udpeer::BitStream& state);
    // Decides whether a complaint about a correction the player cannot use
    // is logged: the connection's bound on complaints about its server.
    // Without one every complaint is.
    void setComplaintGate(std::function<bool()> admit) { admit_complaint_ = std::move(admit); }

    // Copies the level's static bodies and terrain into the replay world.
    // Called at the ready request, once per level.
    void fillReplaySimulator(GameState& game_state);

    // Back to an empty replay world; the game state deleted its objects first.
    void reset();

    // Console switches shared by the process; tests set them directly.
    static bool& forceCorrection();
    static bool& skipCorrection();
    static bool& replayingHistory();

    // For inspection by tests and the HUD; slots are 0 .. HISTORY_SIZE - 1.
    int getHistorySize() const { return history_size_; }
    const HistoryEntry& getHistoryEntry(int index) const { return history_[unsigned(index) % HISTORY_SIZE]; }
    int getHistoryTail() const { return history_tail_; }
    int getHistoryHead() const { return history_head_; }

private:
    bool admitComplaint() const { return !admit_complaint_ || admit_complaint_(); }
    void createReplaySimulator();
    void releaseControllable();
    void removeStaticBody(Observable* object, std::uint32_t event);
    void advanceTail() { history_tail_ = (history_tail_ + 1) % HISTORY_SIZE; }
    bool historyEmpty() const { return history_tail_ == history_head_; }
    void updateHistorySize();
    void replay(int matching_index);

    std::uint8_t sequence_number_ = 0;
    std::array<HistoryEntry, HISTORY_SIZE> history_;
    int history_tail_ = 0; // oldest entry not confirmed yet
    int history_head_ = 0; // where the next entry goes
    // Declared before everything living in it, so that it goes last.
    std::unique_ptr<physics::OdeSimulator> replay_simulator_;
    std::unique_ptr<physics::OdeHeightfieldGeom> terrain_geom_;
    std::unique_ptr<Controllable> correct_controllable_;
    std::unique_ptr<Controllable> test_controllable_;
    int history_size_ = 0;
    bool connection_problem_ = false;
    std::map<const RigidBody*, std::unique_ptr<physics::OdeRigidBody>> static_body_;
    // From the ready request of a level until reset, also for a level
    // without terrain.
    bool replay_world_filled_ = false;
    std::function<bool()> admit_complaint_;
};
