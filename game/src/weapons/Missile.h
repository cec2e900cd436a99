#pragma once

#include "weapons/Projectile.h"

class Tank;

// A projectile that flies at constant speed and turns toward an aim point by
// at most its agility per second. After the aiming delay the server moves the
// aim point to the first surface under the shooter's line of sight, scanning
// it 10 m per step; clients steer toward the aim point the server sends. It
// explodes on contact like every projectile, or in the air when its flight
// time for its range has passed.
class Missile : public Projectile
{
public:
    // Length of one segment of the aim scan (m).
    static constexpr float AIM_SEGMENT_LENGTH = 10.0f;

    std::string getType() const override;
    // The projectile's step, the aim scan, then steering.
    void frameMove(float dt) override;
    // The projectile's record, then speed and agility as raw floats.
    void writeInitValuesToBitstream(udpeer::BitStream& stream) override;
    void readInitValuesFromBitstream(udpeer::BitStream& stream, GameState* game_state,
                                     std::uint32_t timestamp) override;
    // Position and velocity (the full state for OST_BOTH), then the aim point.
    void writeStateToBitstream(udpeer::BitStream& stream, unsigned type) override;
    void readStateFromBitstream(udpeer::BitStream& stream, unsigned type, std::uint32_t timestamp) override;

    // Once, right after creation, with the section set. Not owned; forgotten
    // when the shooter is scheduled for deletion.
    void setup(Tank* shooter);
    // Places the missile at the transform, flying along its -z axis toward the
    // point straight ahead at full range.
    void launch(const Matrix& transform);
    // Pushes the tank by the section's ".recoil" along the launcher's -z axis
    // at the launcher. Both halves of the launcher push the same way, so
    // that the client's own tank needs no correction after a launch.
    static void applyLaunchRecoil(Tank& tank, const std::string& section);
    // The end of the flight: an explosion in the air without splash query.
    void destroy();

    const Vector& getAimPoint() const { return aim_point_; }
    void setAimPoint(const Vector& aim_point) { aim_point_ = aim_point; }
    bool isAimingEnabled() const { return aiming_enabled_; }
    unsigned getNumAimSegments() const { return num_aim_segments_; }
    unsigned getAimSegment() const { return aim_segment_; }
    float getSpeed() const { return speed_; }
    float getAgility() const { return agility_; }
    Tank* getShooter() const { return shooter_; }

private:
    void updateAim();
    void steer(float dt);

    Tank* shooter_ = nullptr;
    Vector aim_point_;
    float aim_hit_depth_ = 0.0f;
    bool aiming_enabled_ = false;
    float speed_ = 0.0f;
    float agility_ = 0.0f; // rad/s
    unsigned num_aim_segments_ = 0;
    unsigned aim_segment_ = 0;
};
