#pragma once

// Keeps every beacon of a beaconstrike level and answers the geometric
// questions of the mode in the ground plane: which beacons of a team reach
// each other (their territory circles overlap and nothing solid stands
// between them). The base of the server's territory update
// (BeaconBoundaryServer) and of the client's border drawing. Beacons are
// owned by the game state; their owner removes them with deleteBeacon when
// they go. Owned by the game mode.

#include <memory>
#include <vector>

#include "RegisteredFpGroup.h"
#include "Vector.h"
#include "physics/ContactGenerationWrapper.h"

class Beacon;

namespace physics
{
class OdeCollisionSpace;
class OdeGeom;
struct CollisionInfo;
} // namespace physics

class BeaconBoundary
{
public:
    // los_space: the solid world that blocks lines of sight (the server
    // passes its simulator's static space); not owned.
    explicit BeaconBoundary(physics::OdeCollisionSpace* los_space);
    virtual ~BeaconBoundary();

    BeaconBoundary(const BeaconBoundary&) = delete;
    BeaconBoundary& operator=(const BeaconBoundary&) = delete;

    // In the order they were added.
    const std::vector<Beacon*>& getBeacons() const { return beacons_; }
    // Puts the beacon's territory and body geometries into the beacon space.
    void addBeacon(Beacon* beacon);
    // Asserts when the beacon is not here; the list is unchanged then.
    void deleteBeacon(Beacon* beacon);

    // Whether nothing solid (terrain, static objects other than beacons and
    // water) lies between the beacon's surface and the target.
    bool hasLineOfSight(const Beacon* beacon, const Vector& target);
    physics::ContactGenerationWrapper losCollisionCallback(const physics::CollisionInfo& info);

    physics::OdeCollisionSpace* getBeaconSpace() const { return beacon_space_.get(); }

protected:
    virtual void onBeaconAdded(Beacon* beacon);
    virtual void onBeaconDeleted(Beacon* beacon);

    physics::OdeCollisionSpace* los_space_;
    std::unique_ptr<physics::OdeCollisionSpace> beacon_space_;
    std::vector<Beacon*> beacons_;
    bool line_of_sight_ = true;
    RegisteredFpGroup handles_;
};
