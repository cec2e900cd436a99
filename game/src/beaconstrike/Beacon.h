#pragma once

// The beacon of the beaconstrike mode: a small simulated body that a team
// dispenses, carries on a tank, puts down, and that then rises, hovers and
// deploys (becomes static). Deployed and fixed beacons project a circle of
// territory; beacons of one team whose circles reach each other form the
// team's territory (see BeaconBoundary). A beacon has hitpoints and can be
// destroyed. Shared by both sides: the server's rules drive it, the clients
// mirror it from the replicated state. Owned by its game state.
//
// The two geometries the territory tests use (the body sphere "s_body" and
// the upright territory cylinder) stay in the body's list but no longer
// follow it: updateGeomPositions places them in the ground plane.

#include <cstdint>
#include <string>
#include <vector>

#include "objects/RigidBody.h"
#include "tanks/HitpointTracker.h"

namespace physics
{
class OdeCCylinderGeom;
class OdeCollisionSpace;
class OdeGeom;
class OdeSphereGeom;
} // namespace physics

// The beaconstrike teams: 0 the attackers ("team_attacker"), 1 the
// defenders ("team_defender"). Beacons of nobody carry INVALID_TEAM_ID.
constexpr std::uint8_t TEAM_ATTACKER = 0;
constexpr std::uint8_t TEAM_DEFENDER = 1;
constexpr std::uint8_t NUM_TEAMS_BS = 2;

// Travel as numbers in the replicated state.
enum BEACON_STATE : std::uint32_t
{
    BS_FIXED = 0,     // base marker of the level or of a conquest; static, ignores damage
    BS_DISPENSED = 1, // new, never put down
    BS_DROPPED = 2,   // lying loose; decays
    BS_CARRIED = 3,   // docked to a tank: asleep, outside the collision spaces
    BS_RISING = 4,    // put down inside its territory, rising without gravity
    BS_HOVERING = 5,  // waiting to deploy, without gravity
    BS_DEPLOYED = 6,  // static, claims territory, heals
    NUM_BEACON_STATES = 7
};

// Fired on the beacon itself, after the rigid body's events.
enum BEACON_EVENT : std::uint32_t
{
    BE_INSIDE_RADIUS_CHANGED = 7,
    BE_DEPLOYED_CHANGED = 8,
    BE_HOVERING_CHANGED = 9,
    BE_CARRIED_CHANGED = 10,
    BE_HITPOINTS_HIGH = 11,    // rose above 0.9 of the maximum after being lower
    BE_HITPOINTS_DAMAGED = 12, // fell below 0.85 of the maximum from healthy
    BE_HITPOINTS_CRITICAL = 13 // fell below 0.3 of the maximum
};

class Beacon : public RigidBody, public HitpointTracker
{
public:
    // Damage levels of the hitpoint events.
    enum DAMAGE_LEVEL : std::int32_t
    {
        DL_HEALTHY = 0,
        DL_DAMAGED = 1,
        DL_CRITICAL = 2
    };

    // Reads "server.logic_beaconstrike.beacon_heal_start_val",
    // "beacon_heal_increment" and "beacon_hitpoints".
    Beacon();
    ~Beacon() override;

    std::string getType() const override;
    // The body's, then the team id (8 bits) and a bit set for a fixed beacon.
    void writeInitValuesToBitstream(udpeer::BitStream& stream) override;
    void readInitValuesFromBitstream(udpeer::BitStream& stream, GameState* game_state,
                                     std::uint32_t timestamp) override;
    // Extra state: the inside bit, 8 bits state, the tracker's state; then
    // the body's own state.
    void writeStateToBitstream(udpeer::BitStream& stream, unsigned type) override;
    // Throws Exception, leaving the beacon unchanged, for a short extra state
    // or a state number out of range.
    void readStateFromBitstream(udpeer::BitStream& stream, unsigned type, std::uint32_t timestamp) override;
    // Throws Exception when the model has no sphere named "s_body".
    void init() override;

    // Every change goes through here: fixed beacons ignore it; crossing the
    // thresholds fires the hitpoint events.
    void setHitpoints(int hp, bool notify) override;

    bool isInsideRadius() const { return inside_radius_; }
    BEACON_STATE getState() const { return state_; }
    std::uint8_t getTeamId() const { return team_id_; }
    // Stores a beaconstrike team id; anything else becomes INVALID_TEAM_ID.
    void setTeamId(std::uint8_t id);
    std::int32_t getDamageLevel() const { return damage_level_; }
    const std::vector<Beacon*>& getNeighbours() const { return neighbours_; }

    // "server.logic_beaconstrike.beacon_radius".
    float getRadius() const;
    physics::OdeGeom* getRadiusGeom() const;
    physics::OdeGeom* getBodyGeom() const;
    // The radius of the body sphere.
    float getBodyRadius() const;

    // Deployed and fixed beacons have a static body.
    bool isStatic() const;
    // Both geometries at the body's position with height 0.
    void updateGeomPositions();
    void clearNeighbours() { neighbours_.clear(); }
    void addNeighbour(Beacon* beacon) { neighbours_.push_back(beacon); }

    void changeState(BEACON_STATE state);
    void makeFixed();
    void setDeployed(bool deploy);
    // Picked up (true) or put down (false).
    void setState(bool carried);
    void setInsideRadius(bool inside);
    void startRising();
    // One logic tick: dropped beacons decay, static ones heal.
    void update(float dt);

    // The pending rise or deploy event, -1 for none.
    int getPendingTask() const { return task_; }

private:
    // The state with the bookkeeping every change of state does.
    void enterState(BEACON_STATE state);
    void stopRising();
    void deploy();
    // The body's shapes that take part in the world's collisions (all but
    // the two territory geometries) into the space, or out of all with null.
    void setWorldSpace(physics::OdeCollisionSpace* space);
    void cancelTask();

    bool inside_radius_ = true;
    std::uint8_t team_id_ = 255;
    std::int32_t damage_level_ = DL_HEALTHY;
    physics::OdeCCylinderGeom* radius_geom_ = nullptr; // owned by the body
    physics::OdeSphereGeom* body_geom_ = nullptr;      // owned by the body
    int task_ = -1;
    std::vector<Beacon*> neighbours_;
    BEACON_STATE state_ = BS_DISPENSED;
    // Decay of the ticks not yet dealt as whole hitpoints: a tick's share is
    // usually below one hitpoint.
    float decay_carry_ = 0.0f;
};
