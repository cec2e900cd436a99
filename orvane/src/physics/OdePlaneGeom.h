#pragma once

#include "physics/OdeGeom.h"

namespace physics
{

// An infinite plane a x + b y + c z + d = 0 in body coordinates. ODE planes
// cannot be placed, so a plane belongs to static bodies only and its body's
// setTransform moves it (placePlane).
class OdePlaneGeom : public OdeGeom
{
public:
    OdePlaneGeom(float a, float b, float c, float d);
    // Destroys the ODE geom while the shape is whole: a stop event may reach
    // callbacks that look at it.
    ~OdePlaneGeom() override;

    GEOM_TYPE getType() const override { return GT_PLANE; }
    std::unique_ptr<OdeGeom> clone() const override;
    // Throws Exception for a body that is not static.
    void setBody(OdeRigidBody* body) override;
    void getMass(dMass& mass) const override;

    // Sets the ODE plane to this plane transformed by the body's pose.
    void placePlane(const Matrix& transform);

    // (a, b, c, d) of the plane in body coordinates.
    void getPlane(float plane[4]) const;

private:
    OdePlaneGeom(float a, float b, float c, float d, bool makeOdeGeom);

    float a_;
    float b_;
    float c_;
    float d_;
};

} // namespace physics
