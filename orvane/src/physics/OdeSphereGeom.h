#pragma once

#include "physics/OdeGeom.h"

namespace physics
{

// A sphere about the shape's origin.
class OdeSphereGeom : public OdeGeom
{
public:
    // makeOdeGeom: create the ODE geom at once (game code building a shape for
    // its own use); prototypes pass false and get theirs when cloned.
    OdeSphereGeom(float radius, bool makeOdeGeom);
    // Destroys the ODE geom while the shape is whole: a stop event may reach
    // callbacks that look at it.
    ~OdeSphereGeom() override;

    GEOM_TYPE getType() const override { return GT_SPHERE; }
    std::unique_ptr<OdeGeom> clone() const override;
    void getMass(dMass& mass) const override;

    float getRadius() const { return radius_; }

private:
    float radius_;
};

} // namespace physics
