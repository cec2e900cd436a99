/*
 * Describes a capsule whose ODE geom is optional at construction, while clones always get one.
 */
#include "physics/OdeCCylinderGeom.h"

#include <ode/ode.h>

namespace physics
{

OdeCCylinderGeom::OdeCCylinderGeom(float radius, float length, bool makeOdeGeom)
    : radius_(radius), length_(length)
{
    if (makeOdeGeom)
        setOdeGeom(dCreateCapsule(nullptr, radius_, length_));
}

OdeCCylinderGeom::~OdeCCylinderGeom() { destroyOdeGeom(); }

std::unique_ptr<OdeGeom> OdeCCylinderGeom::clone() const
{
    std::unique_ptr<OdeCCylinderGeom> copy(new OdeCCylinderGeom(radius_, length_, true));
    copySettingsTo(*copy);
    return copy;
}

void OdeCCylinderGeom::getMass(dMass& mass) const
{
    // Direction 3 is the z axis, along which ODE lays its capsules; another value would turn the
    // inertia away from the shape.
    dMassSetCapsuleTotal(&mass, getMassValue(), 3, radius_, length_);
}

} // namespace physics
