/*
 * Creates a team's border at most once; constructor and destructor are defined here because the
 * unique_ptr needs the border's complete type.
 */
#include "modes/ClientTeam.h"

#include "GlobalParameters.h"
#include "visuals/BeaconBoundaryClient.h"

ClientTeam::ClientTeam() = default;

ClientTeam::~ClientTeam() = default;

void ClientTeam::createBoundary(physics::OdeCollisionSpace* space)
{
    if (boundary_)
        return;
    const std::string texture =
        *GlobalParameters::instance().get<std::string>(getSection() + ".boundary_tex_name");
    boundary_ = std::make_unique<BeaconBoundaryClient>(space, texture);
}
