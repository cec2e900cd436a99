#include "physics/OdeGeom.h"

#include <cstdint>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "AngleHelpers.h"
#include "Assert.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeConversions.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"

namespace physics
{

OdeGeom::OdeGeom() = default;

OdeGeom::~OdeGeom() { destroyOdeGeom(); }

void OdeGeom::setBody(OdeRigidBody* body) { attachToOdeBody(body); }

RigidBody* OdeGeom::getUserData() const { return body_ ? body_->getUserData() : nullptr; }

bool OdeGeom::isStatic() const { return !body_ || body_->isStatic(); }

void OdeGeom::setCollisionCallback(const CollisionCallback& callback)
{
    callback_ = std::make_unique<CollisionCallback>(callback);
}

void OdeGeom::clearCollisionCallback() { callback_.reset(); }

void OdeGeom::setPosition(const Vector& position)
{
    OMBREL_ASSERT(id_);
    if (!id_)
        return;
    dGeomSetPosition(id_, position.x_, position.y_, position.z_);
    offset_in_pose_ = false;
}

void OdeGeom::setTransform(const Matrix& transform)
{
    OMBREL_ASSERT(id_);
    if (!id_)
        return;
    const Vector t = transform.getTranslation();
    dMatrix3 r;
    toOdeRotation(transform, r);
    dGeomSetPosition(id_, t.x_, t.y_, t.z_);
    dGeomSetRotation(id_, r);
    offset_in_pose_ = false;
}

bool OdeGeom::isEnabled() const { return id_ && dGeomIsEnabled(id_); }

void OdeGeom::setCategory(unsigned cat, const OdeSimulator* sim)
{
    OMBREL_ASSERT(cat < 32);
    OMBREL_ASSERT(sim || body_);
    if (cat >= 32)
        return;
    const OdeSimulator* table = body_ && body_->getSimulator() ? body_->getSimulator() : sim;
    if (!table || !id_)
        return;
    dGeomSetCategoryBits(id_, 1ul << cat);
    dGeomSetCollideBits(id_, table->getCollideBits(cat));
}

unsigned OdeGeom::getCategory() const
{
    OMBREL_ASSERT(id_);
    if (!id_)
        return 31;
    // The table has 32 categories; ODE's words are wider, and its default of
    // all ones must read as the highest category.
    const std::uint32_t bits = static_cast<std::uint32_t>(dGeomGetCategoryBits(id_));
    OMBREL_ASSERT(isPowerOfTwo(bits) || ~bits == 0);
    // The highest bit set: asked for every touching pair of every step.
    return bits == 0 ? 0u : 31u - unsigned(__builtin_clz(bits));
}

void OdeGeom::setSpace(OdeCollisionSpace* space)
{
    OMBREL_ASSERT(id_);
    if (!id_ || space == space_)
        return;
    if (space_)
    {
        space_->forgetGeom(this);
        dSpaceRemove(space_->getSpaceId(), id_);
    }
    if (space)
    {
        dSpaceAdd(space->getSpaceId(), id_);
        // ODE puts the added geom at the head of the space's list without
        // marking it moved; its walk over moved geoms stops at the first
        // clean one, so geoms that moved behind it would keep stale bounds
        // and the next collision pass aborts. Marking it moved keeps the
        // list in order (setting the same body keeps the offset).
        if (dBodyID body = dGeomGetBody(id_))
            dGeomSetBody(id_, body);
        else if (dGeomGetClass(id_) != dPlaneClass)
        {
            const dReal* position = dGeomGetPosition(id_);
            dGeomSetPosition(id_, position[0], position[1], position[2]);
        }
    }
    space_ = space;
}

void OdeGeom::detachFromOdeBody()
{
    if (id_)
        dGeomSetBody(id_, nullptr);
}

Matrix OdeGeom::getWorldTransform() const
{
    OMBREL_ASSERT(id_);
    if (!id_)
        return offset_;
    if (getType() == GT_PLANE)
    {
        // ODE planes cannot be placed: the body's pose stands in for the shape's.
        OMBREL_ASSERT(body_ && body_->getId());
        if (!body_ || !body_->getId())
            return offset_;
        const dBodyID b = body_->getId();
        return concatenate(offset_, fromOde(dBodyGetRotation(b), dBodyGetPosition(b)));
    }
    const Matrix placement = fromOde(dGeomGetRotation(id_), dGeomGetPosition(id_));
    // An attached geom's ODE pose already holds the offset.
    return offset_in_pose_ ? placement : concatenate(offset_, placement);
}

const char* OdeGeom::getTypeName(GEOM_TYPE type)
{
    static const char* const names[] = {"Sphere", "Capped Cylinder", "Box",        "Trimesh", "Plane",
                                        "Ray",    "Continuous",      "Heightfield"};
    const unsigned index = static_cast<unsigned>(type);
    return index < 8 ? names[index] : "Unknown";
}

void OdeGeom::copySettingsTo(OdeGeom& target) const
{
    target.name_ = name_;
    target.bounciness_ = bounciness_;
    target.mass_ = mass_;
    target.friction_ = friction_;
    target.sensor_ = sensor_;
    target.mass_only_ = mass_only_;
    target.offset_ = offset_;
    if (callback_)
        target.callback_ = std::make_unique<CollisionCallback>(*callback_);
}

void OdeGeom::setOdeGeom(dGeomID id)
{
    OMBREL_ASSERT(!id_);
    id_ = id;
    dGeomSetData(id_, this);
}

void OdeGeom::destroyOdeGeom()
{
    if (!id_)
    {
        OMBREL_ASSERT(space_ == nullptr);
        return;
    }
    // Every space hears of it, not only the shape's own: the actor space keeps
    // pairs with static shapes in its sets and pending lists.
    OdeCollisionSpace::forgetGeomInAllSpaces(this);
    if (space_)
        dSpaceRemove(space_->getSpaceId(), id_);
    space_ = nullptr;
    dGeomDestroy(id_);
    id_ = nullptr;
}

void OdeGeom::attachToOdeBody(OdeRigidBody* body)
{
    OMBREL_ASSERT(body_ == nullptr || body == nullptr);
    body_ = body;
    if (!id_)
        return; // a prototype shape: only the owner is recorded
    if (body && body->getId())
    {
        // ODE's geom offsets replace the geom transforms of old: each attachment
        // sets the offset afresh, so re-attaching never stacks it.
        dGeomSetBody(id_, body->getId());
        const Vector t = offset_.getTranslation();
        dMatrix3 r;
        toOdeRotation(offset_, r);
        dGeomSetOffsetPosition(id_, t.x_, t.y_, t.z_);
        dGeomSetOffsetRotation(id_, r);
        offset_in_pose_ = true;
    }
    else
    {
        dGeomSetBody(id_, nullptr);
    }
}

void OdeGeom::leaveDestroyedSpace() { space_ = nullptr; }

std::ostream& operator<<(std::ostream& out, const OdeGeom& geom)
{
    std::ostringstream line;
    line << '"' << std::left << std::setw(17) << (geom.getName() + "\"") << " : " << std::setw(15)
         << OdeGeom::getTypeName(geom.getType()) << " in space "
         << (geom.getSpace() ? geom.getSpace()->getName() : std::string("NULL")) << ", category "
         << std::setw(2) << (geom.getId() ? geom.getCategory() : 31u)
         << ", sensor: " << (geom.isSensor() ? 1 : 0);
    return out << line.str();
}

} // namespace physics
