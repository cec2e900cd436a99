/*
 * Makes a sphere shape whose mass comes from a total mass and the radius; a clone gets its own ODE
 * geom even when its source has none.
 */
#include "physics/OdeSphereGeom.h"

#include <ode/ode.h>

namespace physics
{

OdeSphereGeom::OdeSphereGeom(float radius, bool makeOdeGeom) : radius_(radius)
{
    if (makeOdeGeom)
        setOdeGeom(dCreateSphere(nullptr, radius_));
}

OdeSphereGeom::~OdeSphereGeom() { destroyOdeGeom(); }

std::unique_ptr<OdeGeom> OdeSphereGeom::clone() const
{
    std::unique_ptr<OdeSphereGeom> copy(new OdeSphereGeom(radius_, true));
    copySettingsTo(*copy);
    return copy;
}

void OdeSphereGeom::getMass(dMass& mass) const { dMassSetSphereTotal(&mass, getMassValue(), radius_); }

} // namespace physics
