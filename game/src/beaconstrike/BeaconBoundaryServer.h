#pragma once

// The server's territory graph: the territory update (which beacons are
// connected, which lie inside their team's territory, which connections are
// drawn) and the coverage test of a base. Owned by the beaconstrike mode.

#include <array>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "beaconstrike/BeaconBoundary.h"

class BeaconBoundaryServer : public BeaconBoundary
{
public:
    // One flag per team id 0 to 3.
    using TeamFlags = std::array<bool, 4>;
    // (parent, child) beacon ids.
    using Connection = std::pair<std::uint16_t, std::uint16_t>;

    explicit BeaconBoundaryServer(physics::OdeCollisionSpace* los_space);
    ~BeaconBoundaryServer() override;

    // Territory grows from the fixed beacons through deployed ones that
    // reach each other; every beacon touched is inside, every other outside.
    // A change of a beacon made by the update that asks for another update
    // (an undeployed beacon) is answered by a second pass, not recursion.
    void update();
    const std::vector<Connection>& getConnections() const { return connections_; }
    // The teams whose static beacons cover the geometry; beacons of no team
    // count for nobody.
    TeamFlags coveringTeams(physics::OdeGeom* geom);

    physics::ContactGenerationWrapper connectionCallback(const physics::CollisionInfo& info);

protected:
    void onBeaconAdded(Beacon* beacon) override;
    void onBeaconDeleted(Beacon* beacon) override;

private:
    void runUpdate();
    void markReachable(Beacon* beacon, std::set<Beacon*>& visited);

    TeamFlags covering_teams_{};
    std::vector<Connection> connections_;
    bool updating_ = false;
    bool update_again_ = false;
};
