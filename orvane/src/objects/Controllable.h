#pragma once

#include <memory>

#include "players/PlayerInput.h"
#include "objects/RigidBody.h"

namespace physics
{
class OdeSimulator;
}

// Where an instance of a controllable lives.
enum CONTROLLABLE_LOCATION
{
    CL_SERVER = 0,           // the authoritative instance
    CL_CLIENT = 1,           // a client's mirror of it
    CL_CLIENT_PREDICTION = 2 // a client's copy that replays stored inputs
};

// A rigid body that a player drives through a PlayerInput record: on the
// server it takes the player's queued inputs, on the client the local player's
// controllable takes them at once, and copies of it in a replay simulator
// replay stored inputs when the server corrects it. Abstract: the concrete
// class (the tank) implements clone.
class Controllable : public RigidBody
{
public:
    Controllable() = default;

    void readInitValuesFromBitstream(udpeer::BitStream& stream, GameState* game_state,
                                     std::uint32_t timestamp) override;
    // A prediction bit, then the core state.
    void writeStateToBitstream(udpeer::BitStream& stream, unsigned type) override;
    void readStateFromBitstream(udpeer::BitStream& stream, unsigned type, std::uint32_t timestamp) override;

    // Whether the two target poses agree within what prediction tolerates.
    virtual bool compareState(const Controllable& other);
    // A copy of this controllable in the simulator, owned by the caller.
    virtual std::unique_ptr<Controllable> clone(physics::OdeSimulator* simulator) = 0;
    virtual void setLocallyControlled(bool locally_controlled) { locally_controlled_ = locally_controlled; }
    bool isLocallyControlled() const { return locally_controlled_; }

    void setPlayerInput(const PlayerInput& input) { input_ = input; }
    PlayerInput& getPlayerInput() { return input_; }
    const PlayerInput& getPlayerInput() const { return input_; }

    int getLocation() const { return location_; }
    void setLocation(int location) { location_ = location; }

    // Limits of compareState: squared distance (m^2) and quaternion distance.
    static constexpr float MAX_STATE_DIFF_TRANS = 0.0003f;
    static constexpr float MAX_STATE_DIFF_ROT = 0.004f;

protected:
    // The rigid-body part copied into the simulator; flag and location copied,
    // input cleared.
    Controllable(const Controllable& other, physics::OdeSimulator* simulator);

private:
    bool locally_controlled_ = false;
    int location_ = CL_CLIENT;
    PlayerInput input_;
};
