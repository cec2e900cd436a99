/*
 * Puts a shared triangle mesh into the world as a shape: the prototype holds only the mesh, and
 * clone creates an ODE geom over the same data. The mesh must therefore be built before the first
 * clone, not before the prototype is made.
 */
#include "physics/OdeTrimeshGeom.h"

#include <ode/ode.h>

#include "Assert.h"
#include "Exception.h"
#include "physics/OdeRigidBody.h"
#include "physics/Trimesh.h"

namespace physics
{

OdeTrimeshGeom::OdeTrimeshGeom(std::shared_ptr<Trimesh> trimesh) : OdeTrimeshGeom(std::move(trimesh), false)
{}

OdeTrimeshGeom::OdeTrimeshGeom(std::shared_ptr<Trimesh> trimesh, bool makeOdeGeom)
    : trimesh_(std::move(trimesh))
{
    OMBREL_ASSERT(trimesh_);
    if (!trimesh_)
        throw Exception("Trimesh shape without mesh");
    if (makeOdeGeom)
    {
        OMBREL_ASSERT(trimesh_->getTrimeshId());
        if (!trimesh_->getTrimeshId())
            throw Exception("Trimesh shape over a mesh that was not built");
        setOdeGeom(dCreateTriMesh(nullptr, trimesh_->getTrimeshId(), nullptr, nullptr, nullptr));
    }
}

OdeTrimeshGeom::~OdeTrimeshGeom()
{
    // The ODE geom refers to the mesh data: it goes first.
    destroyOdeGeom();
}

std::unique_ptr<OdeGeom> OdeTrimeshGeom::clone() const
{
    std::unique_ptr<OdeTrimeshGeom> copy(new OdeTrimeshGeom(trimesh_, true));
    copySettingsTo(*copy);
    return copy;
}

void OdeTrimeshGeom::setBody(OdeRigidBody* body)
{
    // A null body skips the check and goes straight on to attachToOdeBody.
    if (body && !body->isStatic())
        throw Exception("Trimesh in non-static body ") << body->getName();
    attachToOdeBody(body);
}

// The mesh adds no mass, so a body's mass cannot come from it.
void OdeTrimeshGeom::getMass(dMass& mass) const { dMassSetZero(&mass); }

} // namespace physics
