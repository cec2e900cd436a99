/*
 * Wraps an ODE ray so that a body can carry it like other shapes. The constructor makes the ODE
 * geom only on request; without one, a length change is just stored, and clone later builds the
 * real ray from it.
 */
#include "physics/OdeRayGeom.h"

#include <ode/ode.h>

#include "Assert.h"
#include "physics/OdeConversions.h"

namespace physics
{

OdeRayGeom::OdeRayGeom(float length, bool makeOdeGeom) : length_(length)
{
    if (makeOdeGeom)
    {
        setOdeGeom(dCreateRay(nullptr, length_));
        configure(getId());
    }
}

OdeRayGeom::~OdeRayGeom() { destroyOdeGeom(); }

std::unique_ptr<OdeGeom> OdeRayGeom::clone() const
{
    std::unique_ptr<OdeRayGeom> copy(new OdeRayGeom(length_, true));
    copySettingsTo(*copy);
    return copy;
}

void OdeRayGeom::getMass(dMass& mass) const { dMassSetZero(&mass); }

void OdeRayGeom::setLength(float length)
{
    length_ = length;
    if (getId())
        dGeomRaySetLength(getId(), length_);
}

// ODE normalises the direction, so the ray's reach comes from length_ and get hands back a unit
// vector.
void OdeRayGeom::set(const Vector& origin, const Vector& direction)
{
    OMBREL_ASSERT(getId());
    if (getId())
        dGeomRaySet(getId(), origin.x_, origin.y_, origin.z_, direction.x_, direction.y_, direction.z_);
}

void OdeRayGeom::get(Vector& origin, Vector& direction) const
{
    OMBREL_ASSERT(getId());
    if (!getId())
        return;
    dVector3 start;
    dVector3 dir;
    dGeomRayGet(getId(), start, dir);
    origin = toVector(start);
    direction = toVector(dir);
}

// With first contact on, ODE could stop at a hit that is not the nearest.
void OdeRayGeom::configure(dGeomID ray)
{
    dGeomRaySetFirstContact(ray, 0);
    dGeomRaySetBackfaceCull(ray, 1);
    dGeomRaySetClosestHit(ray, 1);
}

} // namespace physics
