/*
 * Keeps an ODE ray laid over a body's last displacement. A default-constructed shape is a
 * prototype without an ODE geom; clone makes the working one, which setBody enters in the
 * simulator's list. From then on, update measures the body's move from the remembered position and
 * re-aims the ray.
 */
#include "physics/OdeContinuousGeom.h"

#include <cfloat>

#include <ode/ode.h>

#include "AngleHelpers.h"
#include "physics/OdeRayGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"

namespace physics
{

namespace
{
// Marks "no position yet": the first update only remembers where the body is.
const float NO_POSITION = FLT_MAX;
} // namespace

OdeContinuousGeom::OdeContinuousGeom() : OdeContinuousGeom(false) {}

OdeContinuousGeom::OdeContinuousGeom(bool makeOdeGeom)
    : previous_position_(NO_POSITION, NO_POSITION, NO_POSITION)
{
    if (makeOdeGeom)
    {
        setOdeGeom(dCreateRay(nullptr, 0));
        OdeRayGeom::configure(getId());
        // Stays out of collisions until update has seen a first movement to cover.
        dGeomDisable(getId());
    }
}

OdeContinuousGeom::~OdeContinuousGeom()
{
    unregister();
    destroyOdeGeom();
}

std::unique_ptr<OdeGeom> OdeContinuousGeom::clone() const
{
    std::unique_ptr<OdeContinuousGeom> copy(new OdeContinuousGeom(true));
    copySettingsTo(*copy);
    return copy;
}

void OdeContinuousGeom::setBody(OdeRigidBody* body)
{
    // Must precede storeBody, since unregister reaches the simulator through the old body.
    unregister();
    storeBody(body);
    if (body && body->getSimulator() && getId())
    {
        body->getSimulator()->addContinuousGeom(this);
        registered_ = true;
    }
}

void OdeContinuousGeom::getMass(dMass& mass) const { dMassSetSphereTotal(&mass, getMassValue(), 1); }

void OdeContinuousGeom::update()
{
    if (!getBody() || !getId())
        return;
    const Vector p = getBody()->getPosition();
    if (previous_position_.x_ != NO_POSITION)
    {
        const Vector d = p - previous_position_;
        const float l = d.length();
        if (!equalsZero(l, 1e-4f))
        {
            dGeomRaySet(getId(), previous_position_.x_, previous_position_.y_, previous_position_.z_, d.x_,
                        d.y_, d.z_);
            // dGeomRaySet only keeps a unit direction: a move of (3, 4, 0) gives (0.6, 0.8, 0),
            // and the length 5 is set here.
            dGeomRaySetLength(getId(), l);
            dGeomEnable(getId());
        }
    }
    // Advances even when the move was too small for a ray, so tiny moves do not add up.
    previous_position_ = p;
}

void OdeContinuousGeom::unregister()
{
    if (registered_ && getBody() && getBody()->getSimulator())
        getBody()->getSimulator()->removeContinuousGeom(this);
    registered_ = false;
}

} // namespace physics
