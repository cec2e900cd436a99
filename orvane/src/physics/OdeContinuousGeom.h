#pragma once

#include "Vector.h"
#include "physics/OdeGeom.h"

namespace physics
{

// A swept shape for fast bodies: a ray that, before each step, covers the path
// its body's reference point took in the previous step, so that a body which
// moves further than its own size per step still hits what lay between. The
// ray stays free of the body; the simulator updates it (addContinuousGeom).
class OdeContinuousGeom : public OdeGeom
{
public:
    OdeContinuousGeom();
    ~OdeContinuousGeom() override;

    GEOM_TYPE getType() const override { return GT_CONTINUOUS; }
    std::unique_ptr<OdeGeom> clone() const override;
    // Registers with the body's simulator (and unregisters on detach).
    void setBody(OdeRigidBody* body) override;
    void getMass(dMass& mass) const override;

    // Moves the ray along the body's last step.
    void update();

private:
    OdeContinuousGeom(bool makeOdeGeom);
    void unregister();

    Vector previous_position_;
    bool registered_ = false;
};

} // namespace physics
