#pragma once

// A beaconstrike team on the server: a Team with the queue of beacons it may
// still receive and the names of its models. Owned by the mode; the score
// points to it.

#include <string>

#include "RegisteredFpGroup.h"
#include "rules/Team.h"

class ServerTeam : public Team
{
public:
    // The queue starts at "server.logic_beaconstrike.num_initial_beacons";
    // the console variable "beacon_queue_size" (made unique by the console)
    // shows it.
    ServerTeam();
    ~ServerTeam() override;

    ServerTeam(const ServerTeam&) = delete;
    ServerTeam& operator=(const ServerTeam&) = delete;

    // Takes one whole beacon when the queue holds one; fractions stay.
    bool takeBeacon();
    void addBeacons(float amount) { beacon_queue_ += amount; }
    float getBeaconQueue() const { return beacon_queue_; }

    // The section's ".tank_name" and ".beacon_name".
    std::string getTankName() const;
    std::string getBeaconName() const;

private:
    float beacon_queue_ = 0.0f;
    RegisteredFpGroup handles_;
};
