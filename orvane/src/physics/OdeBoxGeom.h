#pragma once

#include "Vector.h"
#include "physics/OdeGeom.h"

namespace physics
{

// A box centred on the shape's origin with the given side lengths.
class OdeBoxGeom : public OdeGeom
{
public:
    OdeBoxGeom(float x, float y, float z);
    // Destroys the ODE geom while the shape is whole: a stop event may reach
    // callbacks that look at it.
    ~OdeBoxGeom() override;

    GEOM_TYPE getType() const override { return GT_BOX; }
    std::unique_ptr<OdeGeom> clone() const override;
    void getMass(dMass& mass) const override;

    Vector getSides() const { return Vector(x_, y_, z_); }

private:
    OdeBoxGeom(float x, float y, float z, bool makeOdeGeom);

    float x_;
    float y_;
    float z_;
};

} // namespace physics
