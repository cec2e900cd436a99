/*
 * Describes a box by its side lengths; the public constructor makes no ODE geom, clone does.
 */
#include "physics/OdeBoxGeom.h"

#include <ode/ode.h>

namespace physics
{

OdeBoxGeom::OdeBoxGeom(float x, float y, float z) : OdeBoxGeom(x, y, z, false) {}

OdeBoxGeom::OdeBoxGeom(float x, float y, float z, bool makeOdeGeom) : x_(x), y_(y), z_(z)
{
    // A null space creates the geom outside any collision space; adding it is a separate step.
    if (makeOdeGeom)
        setOdeGeom(dCreateBox(nullptr, x_, y_, z_));
}

OdeBoxGeom::~OdeBoxGeom() { destroyOdeGeom(); }

std::unique_ptr<OdeGeom> OdeBoxGeom::clone() const
{
    std::unique_ptr<OdeBoxGeom> copy(new OdeBoxGeom(x_, y_, z_, true));
    copySettingsTo(*copy);
    return copy;
}

void OdeBoxGeom::getMass(dMass& mass) const { dMassSetBoxTotal(&mass, getMassValue(), x_, y_, z_); }

} // namespace physics
