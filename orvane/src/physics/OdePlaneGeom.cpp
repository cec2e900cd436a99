#include "physics/OdePlaneGeom.h"

#include <ode/ode.h>

#include "Exception.h"
#include "physics/OdeRigidBody.h"

namespace physics
{

OdePlaneGeom::OdePlaneGeom(float a, float b, float c, float d) : OdePlaneGeom(a, b, c, d, false) {}

OdePlaneGeom::OdePlaneGeom(float a, float b, float c, float d, bool makeOdeGeom) : a_(a), b_(b), c_(c), d_(d)
{
    // ODE writes the plane as a x + b y + c z = d.
    if (makeOdeGeom)
        setOdeGeom(dCreatePlane(nullptr, a_, b_, c_, -d_));
}

OdePlaneGeom::~OdePlaneGeom() { destroyOdeGeom(); }

std::unique_ptr<OdeGeom> OdePlaneGeom::clone() const
{
    std::unique_ptr<OdePlaneGeom> copy(new OdePlaneGeom(a_, b_, c_, d_, true));
    copySettingsTo(*copy);
    return copy;
}

void OdePlaneGeom::setBody(OdeRigidBody* body)
{
    if (body && !body->isStatic())
        throw Exception("Plane geom in non-static body ") << body->getName();
    storeBody(body);
}

void OdePlaneGeom::getMass(dMass& mass) const { dMassSetZero(&mass); }

void OdePlaneGeom::placePlane(const Matrix& transform)
{
    if (!getId())
        return;
    const Vector n(a_, b_, c_);
    const float len2 = n.length2();
    if (!(len2 > 0.0f))
        return; // no plane to place; ODE keeps what it has
    // A point of the plane and its normal, both carried into the world.
    const Vector point = n * (-d_ / len2);
    const Vector worldNormal = transform.transformVector(n);
    const Vector worldPoint = transform.transformPoint(point);
    const float worldD = -dot(worldNormal, worldPoint);
    dGeomPlaneSetParams(getId(), worldNormal.x_, worldNormal.y_, worldNormal.z_, -worldD);
}

void OdePlaneGeom::getPlane(float plane[4]) const
{
    plane[0] = a_;
    plane[1] = b_;
    plane[2] = c_;
    plane[3] = d_;
}

} // namespace physics
