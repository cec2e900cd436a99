#pragma once

// A beaconstrike team on the client: a Team with its territory border, made
// at the level load. Owned by the beaconstrike mode; the score points to it.

#include <memory>

#include "rules/Team.h"

class BeaconBoundaryClient;

namespace physics
{
class OdeCollisionSpace;
}

class ClientTeam : public Team
{
public:
    ClientTeam();
    ~ClientTeam() override;

    ClientTeam(const ClientTeam&) = delete;
    ClientTeam& operator=(const ClientTeam&) = delete;

    // Once: the border over that space, with the texture named by the
    // section's ".boundary_tex_name"; nothing when it exists. Throws
    // ParamNotFoundException without that key.
    void createBoundary(physics::OdeCollisionSpace* space);
    // Null before createBoundary.
    BeaconBoundaryClient* getBeaconBoundary() const { return boundary_.get(); }

private:
    std::unique_ptr<BeaconBoundaryClient> boundary_;
};
