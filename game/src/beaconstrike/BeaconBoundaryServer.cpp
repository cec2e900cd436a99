/*
 * Rebuilds the territory as a graph: collisions in the beacon space yield neighbour links, and a
 * depth-first walk from the fixed beacons along those links settles who is inside and which
 * connections are listed. update() guards and repeats the passes, runUpdate() does one, and
 * connectionCallback() supplies the links while the space collides. The links are kept in the
 * beacons until the next pass clears them. coveringTeams() queries the same space without touching
 * the graph.
 */
#include "beaconstrike/BeaconBoundaryServer.h"

#include <functional>

#include "Assert.h"
#include "Log.h"
#include "beaconstrike/Beacon.h"
#include "physics/CollisionInfo.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRigidBody.h"
#include "profiler/Profiler.h"

namespace
{
bool isStaticState(const Beacon* beacon)
{
    return beacon->getState() == BS_DEPLOYED || beacon->getState() == BS_FIXED;
}
} // namespace

BeaconBoundaryServer::BeaconBoundaryServer(physics::OdeCollisionSpace* los_space) : BeaconBoundary(los_space)
{
    s_log << Log::debugClass('i') << "BeaconBoundaryServer constructor\n";
}

BeaconBoundaryServer::~BeaconBoundaryServer()
{
    s_log << Log::debugClass('d') << "BeaconBoundaryServer destructor\n";
}

void BeaconBoundaryServer::onBeaconAdded(Beacon* beacon)
{
    // The callback sits on the body, so a link is found as one beacon's body touching another
    // one's territory circle.
    beacon->getBodyGeom()->setCollisionCallback(
        [this](const physics::CollisionInfo& info) { return connectionCallback(info); });
}

void BeaconBoundaryServer::onBeaconDeleted(Beacon*) {}

void BeaconBoundaryServer::update()
{
    if (updating_)
    {
        // A call from within a running pass only leaves a note, so the neighbour lists and the
        // visited set being walked stay intact.
        update_again_ = true;
        return;
    }
    updating_ = true;
    // Bounded: each further pass follows a beacon that left its territory.
    for (unsigned pass = 0; pass < 1000; ++pass)
    {
        update_again_ = false;
        runUpdate();
        if (!update_again_)
            break;
    }
    updating_ = false;
}

void BeaconBoundaryServer::runUpdate()
{
    profiler::ProfileScope profile("BeaconBoundaryServer::update");
    s_log << Log::debugClass('l') << "BeaconBoundaryServer::update\n";
    for (Beacon* beacon : beacons_)
    {
        // Old links must go and the geometries must move before the collision below, which fills
        // the neighbour lists anew.
        beacon->clearNeighbours();
        beacon->updateGeomPositions();
    }
    beacon_space_->collide(nullptr, false);

    connections_.clear();
    std::set<Beacon*> visited;
    // A copy: the events of the walk may reach the owner, but never change
    // the list itself.
    const std::vector<Beacon*> beacons = beacons_;
    for (Beacon* beacon : beacons)
        if (beacon->getState() == BS_FIXED)
            markReachable(beacon, visited);
    for (Beacon* beacon : beacons)
        if (!visited.count(beacon))
            beacon->setInsideRadius(false);
}

void BeaconBoundaryServer::markReachable(Beacon* beacon, std::set<Beacon*>& visited)
{
    beacon->setInsideRadius(true);
    visited.insert(beacon);
    if (!beacon->isStatic())
        return;
    std::vector<Beacon*> kept;
    // Claims all free neighbours before descending, which gives each beacon one parent. If fixed
    // beacon 1 and deployed 2 and 3 all reach each other, 1 claims both, 2 then finds nothing
    // free, and the list is (1,2), (1,3) without (2,3).
    for (Beacon* neighbour : beacon->getNeighbours())
        if (visited.insert(neighbour).second)
            kept.push_back(neighbour);
    for (Beacon* neighbour : kept)
    {
        markReachable(neighbour, visited);
        // After the territory behind it has been walked.
        if (neighbour->isStatic())
            connections_.emplace_back(beacon->getId(), neighbour->getId());
    }
}

physics::ContactGenerationWrapper BeaconBoundaryServer::connectionCallback(const physics::CollisionInfo& info)
{
    if (info.type == physics::COLLISION_STOP || !info.geom1 || !info.geom2)
        return false;
    // A tank carrying a beacon carries a copy of its body geometry, with
    // this callback, through the world: there it collides as a plain shape.
    if (info.geom1->getSpace() != beacon_space_.get())
        return true;
    auto* a = dynamic_cast<Beacon*>(info.geom1->getUserData());
    auto* b = dynamic_cast<Beacon*>(info.geom2->getUserData());
    if (!a || !b || a == b)
        return false;
    // Of the two orders of a pair only one passes, so the line of sight is tested from one side
    // and the link is then entered on both.
    if (std::less<Beacon*>()(a, b))
        return false;
    if (a->getTeamId() != b->getTeamId() || !(isStaticState(a) || isStaticState(b)))
        return false;
    if (info.geom2 != b->getRadiusGeom())
        return false;
    if (hasLineOfSight(a, b->getPosition()))
    {
        a->addNeighbour(b);
        b->addNeighbour(a);
    }
    return false;
}

BeaconBoundaryServer::TeamFlags BeaconBoundaryServer::coveringTeams(physics::OdeGeom* geom)
{
    OMBREL_ASSERT(geom);
    covering_teams_.fill(false);
    if (!geom)
        return covering_teams_;
    beacon_space_->collide2(
        geom, [this](const physics::CollisionInfo& info) -> physics::ContactGenerationWrapper {
            auto* beacon = dynamic_cast<Beacon*>(info.geom2 ? info.geom2->getUserData() : nullptr);
            OMBREL_ASSERT(beacon);
            // The bound drops beacons whose team id has no flag, such as those of no team.
            if (beacon && beacon->isStatic() && beacon->getTeamId() < covering_teams_.size())
                covering_teams_[beacon->getTeamId()] = true;
            return false;
        });
    return covering_teams_;
}
