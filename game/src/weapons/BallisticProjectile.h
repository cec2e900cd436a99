#pragma once

#include "weapons/Projectile.h"

// The cannon's shell: a projectile under gravity. It is replicated once, with
// its creation; every client flies it from that state by itself, so no state
// updates are sent for it afterwards.
class BallisticProjectile : public Projectile
{
public:
    std::string getType() const override;
    // The rigid body's record without a timestamp (the shell starts exactly
    // at the sent state), then the section.
    void readInitValuesFromBitstream(udpeer::BitStream& stream, GameState* game_state,
                                     std::uint32_t timestamp) override;
    // Only the full state (creation); nothing for updates.
    void writeStateToBitstream(udpeer::BitStream& stream, unsigned type) override;
    void readStateFromBitstream(udpeer::BitStream& stream, unsigned type, std::uint32_t timestamp) override;
    void init() override;
};
