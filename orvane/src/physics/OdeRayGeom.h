#pragma once

#include "physics/OdeGeom.h"

namespace physics
{

// A ray from the shape's origin along its local +z axis. Reports the closest
// hit of each shape it crosses, front faces only.
class OdeRayGeom : public OdeGeom
{
public:
    OdeRayGeom(float length, bool makeOdeGeom);
    // Destroys the ODE geom while the shape is whole: a stop event may reach
    // callbacks that look at it.
    ~OdeRayGeom() override;

    GEOM_TYPE getType() const override { return GT_RAY; }
    std::unique_ptr<OdeGeom> clone() const override;
    void getMass(dMass& mass) const override;

    float getLength() const { return length_; }
    void setLength(float length);
    void set(const Vector& origin, const Vector& direction);
    void get(Vector& origin, Vector& direction) const;

    // The ray settings every ray of the game uses (swept shapes too).
    static void configure(dGeomID ray);

private:
    float length_;
};

} // namespace physics
