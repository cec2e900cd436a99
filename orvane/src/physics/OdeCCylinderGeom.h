#pragma once

#include "physics/OdeGeom.h"

namespace physics
{

// A capsule (capped cylinder) along the shape's local z axis; length is that
// of the cylinder part without the caps.
class OdeCCylinderGeom : public OdeGeom
{
public:
    OdeCCylinderGeom(float radius, float length, bool makeOdeGeom);
    // Destroys the ODE geom while the shape is whole: a stop event may reach
    // callbacks that look at it.
    ~OdeCCylinderGeom() override;

    GEOM_TYPE getType() const override { return GT_CCYLINDER; }
    std::unique_ptr<OdeGeom> clone() const override;
    void getMass(dMass& mass) const override;

    float getRadius() const { return radius_; }
    float getLength() const { return length_; }

private:
    float radius_;
    float length_;
};

} // namespace physics
