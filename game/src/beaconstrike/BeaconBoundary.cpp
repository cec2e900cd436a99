/*
 * Keeps the list of beacons that take part in territory, holds their two geometries in a collision
 * space of its own, and tells whether a beacon has a clear line to a point. The beacons are not
 * owned: one must be taken out with deleteBeacon before it dies, because the destructor still
 * reaches for the geometries of those listed. The sight test passes its result through the member
 * line_of_sight_, which the collision callback clears.
 */
#include "beaconstrike/BeaconBoundary.h"

#include <algorithm>

#include "Assert.h"
#include "Log.h"
#include "objects/RigidBody.h"
#include "beaconstrike/Beacon.h"
#include "physics/CollisionInfo.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRayGeom.h"

namespace
{
// Below this length (m) the line between two beacon surfaces cannot be blocked.
constexpr float MIN_SIGHT_LENGTH = 0.0001f;

// A geometry that has since moved to another space is left there.
void leaveSpace(physics::OdeGeom* geom, const physics::OdeCollisionSpace* space)
{
    if (geom && geom->getSpace() == space)
        geom->setSpace(nullptr);
}
} // namespace

// The sight space is borrowed and may be null, in which case nothing blocks a line; the beacon
// space is owned.
BeaconBoundary::BeaconBoundary(physics::OdeCollisionSpace* los_space)
    : los_space_(los_space), beacon_space_(std::make_unique<physics::OdeCollisionSpace>("beacon", false))
{}

BeaconBoundary::~BeaconBoundary()
{
    handles_.deregisterAll();
    for (Beacon* beacon : beacons_)
    {
        // The geometries belong to the beacons' bodies and outlive this object, so they leave the
        // space before it is destroyed.
        leaveSpace(beacon->getBodyGeom(), beacon_space_.get());
        leaveSpace(beacon->getRadiusGeom(), beacon_space_.get());
    }
    beacons_.clear();
    beacon_space_.reset();
}

void BeaconBoundary::addBeacon(Beacon* beacon)
{
    s_log << Log::debugClass('l') << "Adding beacon " << *beacon << " to beacon boundary.\n";
    beacons_.push_back(beacon);
    beacon->getRadiusGeom()->setSpace(beacon_space_.get());
    beacon->getBodyGeom()->setSpace(beacon_space_.get());
    onBeaconAdded(beacon);
}

void BeaconBoundary::deleteBeacon(Beacon* beacon)
{
    s_log << Log::debugClass('l') << "BeaconBoundary::deleteBeacon with " << *beacon << "\n";
    // Called while the beacon is still listed and its geometries are still in the space.
    onBeaconDeleted(beacon);
    const auto it = std::find(beacons_.begin(), beacons_.end(), beacon);
    if (it == beacons_.end())
    {
        OMBREL_ASSERT(false);
        return;
    }
    beacons_.erase(it);
    leaveSpace(beacon->getBodyGeom(), beacon_space_.get());
    leaveSpace(beacon->getRadiusGeom(), beacon_space_.get());
    // Nobody keeps a pointer to a beacon that is no longer listed.
    for (Beacon* other : beacons_)
    {
        // The neighbour list can be cleared or appended to but not erased from, so the ones to
        // keep are copied out first and added back in their order.
        std::vector<Beacon*> kept;
        for (Beacon* neighbour : other->getNeighbours())
            if (neighbour != beacon)
                kept.push_back(neighbour);
        other->clearNeighbours();
        for (Beacon* neighbour : kept)
            other->addNeighbour(neighbour);
    }
}

bool BeaconBoundary::hasLineOfSight(const Beacon* beacon, const Vector& target)
{
    // Reset for each query, since the callback can only clear it.
    line_of_sight_ = true;
    const float r = beacon->getBodyRadius();
    const Vector from = beacon->getPosition();
    Vector direction = target - from;
    // One body radius comes off at each end, taking the target as a beacon of the same size:
    // centres 10 apart with a radius of 0.5 leave 9.
    const float length = direction.length() - 2.0f * r;
    // Overlapping bodies give a negative length; written as a negation, the test also catches NaN.
    if (!(length > MIN_SIGHT_LENGTH) || !los_space_)
        return true;
    direction /= length;
    physics::OdeRayGeom ray(length, true);
    ray.set(from + direction * r, direction);
    los_space_->collide2(&ray,
                         [this](const physics::CollisionInfo& info) { return losCollisionCallback(info); });
    return line_of_sight_;
}

// Returns false on every path, so the ray creates no contacts; the answer is left in
// line_of_sight_.
physics::ContactGenerationWrapper BeaconBoundary::losCollisionCallback(const physics::CollisionInfo& info)
{
    const physics::OdeGeom* other = info.geom2;
    if (!other)
        return false;
    if (other->isSensor())
    {
        s_log << Log::error << "BeaconBoundary::losCollisionCallback: collision with sensor "
              << other->getName() << "\n";
        return false;
    }
    // Moving bodies do not block sight. Static geometry does, even without an owner, unless the
    // owner is a beacon or water.
    if (other->isStatic())
    {
        const RigidBody* owner = other->getUserData();
        if (owner && (owner->getType() == "Beacon" || owner->getType() == "Water"))
            return false;
        line_of_sight_ = false;
    }
    return false;
}

void BeaconBoundary::onBeaconAdded(Beacon*) {}

void BeaconBoundary::onBeaconDeleted(Beacon*) {}
