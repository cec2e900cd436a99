#pragma once

#include <memory>

#include "physics/OdeGeom.h"

namespace physics
{

class Trimesh;

// A triangle mesh for static bodies (ODE cannot collide a moving mesh well
// enough for the game). Clones share the prototype's Trimesh.
class OdeTrimeshGeom : public OdeGeom
{
public:
    // The trimesh must be built already.
    explicit OdeTrimeshGeom(std::shared_ptr<Trimesh> trimesh);
    ~OdeTrimeshGeom() override;

    GEOM_TYPE getType() const override { return GT_TRIMESH; }
    std::unique_ptr<OdeGeom> clone() const override;
    // Throws Exception for a body that is not static.
    void setBody(OdeRigidBody* body) override;
    void getMass(dMass& mass) const override;

    const Trimesh& getTrimesh() const { return *trimesh_; }

private:
    OdeTrimeshGeom(std::shared_ptr<Trimesh> trimesh, bool makeOdeGeom);

    std::shared_ptr<Trimesh> trimesh_;
};

} // namespace physics
