#pragma once

// The ball of a soccer match. Its state is replicated relative to the tank
// that touches it, so that a dribbled ball sits steadily at the client's
// tank instead of lagging behind its prediction. Owned by its game state;
// the game state it looks the attached object up in is not owned.

#include <cstdint>

#include "objects/RigidBody.h"
#include "Vector.h"

class GameState;

class SoccerBall : public RigidBody
{
public:
    // No attached object.
    static constexpr std::int32_t NO_ATTACHED_OBJECT = -1;

    SoccerBall() = default;

    std::string getType() const override;
    void frameMove(float dt) override;
    // The body's state, then a bit; when it is 1 the attached object's id
    // and the ball's position in that object's frame (a float length and,
    // when it is above 0, a compressed direction).
    void writeStateToBitstream(udpeer::BitStream& stream, unsigned type) override;
    // Throws Exception for a short block or a relative position beyond the
    // world's bounds; the attachment is unchanged then.
    void readStateFromBitstream(udpeer::BitStream& stream, unsigned type, std::uint32_t timestamp) override;
    void init() override;

    void setGameState(GameState* game_state) { game_state_ = game_state; }
    // An object id, or NO_ATTACHED_OBJECT.
    void setAttachedObject(std::int32_t id) { attached_id_ = id; }
    std::int32_t getAttachedObject() const { return attached_id_; }
    // The position last received relative to the attached object.
    const Vector& getRelativePosition() const { return relative_pos_; }

private:
    RigidBody* findAttached() const;

    std::int32_t attached_id_ = NO_ATTACHED_OBJECT;
    Vector relative_pos_;
    GameState* game_state_ = nullptr;
};
