#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "Matrix.h"
#include "Vector.h"
#include "physics/CollisionInfo.h"
#include "physics/OdeForward.h"

class RigidBody;

namespace physics
{

class OdeCollisionSpace;
class OdeRigidBody;
class OdeSimulator;

// Kind numbers of the shapes; also the index into the type names.
enum GEOM_TYPE
{
    GT_SPHERE = 0,
    GT_CCYLINDER = 1,
    GT_BOX = 2,
    GT_TRIMESH = 3,
    GT_PLANE = 4,
    GT_RAY = 5,
    GT_CONTINUOUS = 6,
    GT_HEIGHTFIELD = 7
};

// One collision shape: an ODE geom together with the game's settings for it
// (name, surface values, mass, sensor and mass-only flags, the offset from its
// body, a collision callback) and its place in a body and a collision space.
//
// Prototype shapes (made by the rigid-body description loader) have no ODE
// geom; live shapes are clones of them with a geom of their own. A shape is
// owned by its body, by a prototype body, or by the game code that built it
// (rays, sensors, the terrain's heightfield). The ODE geom carries the shape as
// its user data, so a contact leads back to the shape, its body and the body's
// game object.
class OdeGeom
{
public:
    virtual ~OdeGeom();

    OdeGeom(const OdeGeom&) = delete;
    OdeGeom& operator=(const OdeGeom&) = delete;

    virtual GEOM_TYPE getType() const = 0;
    // Same settings, its own ODE geom, no body and no space.
    virtual std::unique_ptr<OdeGeom> clone() const = 0;
    // Attaches to a body, or detaches with null. A shape is detached before it
    // is attached again.
    virtual void setBody(OdeRigidBody* body);
    // The mass record of the shape's own mass distribution, centred on its
    // own origin.
    virtual void getMass(dMass& mass) const = 0;

    dGeomID getId() const { return id_; }
    const std::string& getName() const { return name_; }
    void setName(const std::string& name) { name_ = name; }
    bool isSensor() const { return sensor_; }
    void setSensor(bool sensor) { sensor_ = sensor; }
    bool isMassOnly() const { return mass_only_; }
    void setMassOnly(bool mass_only) { mass_only_ = mass_only; }
    float getBounciness() const { return bounciness_; }
    void setBounciness(float bounciness) { bounciness_ = bounciness; }
    // The mass the shape adds to its body; takes effect when it is added.
    float getMassValue() const { return mass_; }
    void setMass(float mass) { mass_ = mass; }
    float getFriction() const { return friction_; }
    void setFriction(float friction) { friction_ = friction; }
    const Matrix& getOffset() const { return offset_; }
    // Takes effect at the next attachment.
    void setOffset(const Matrix& offset) { offset_ = offset; }

    OdeRigidBody* getBody() const { return body_; }
    OdeCollisionSpace* getSpace() const { return space_; }
    // The game object of the shape's body, or null.
    RigidBody* getUserData() const;
    // No body, or a static one.
    bool isStatic() const;

    // Null when none is set.
    const CollisionCallback* getCollisionCallback() const { return callback_.get(); }
    void setCollisionCallback(const CollisionCallback& callback);
    void clearCollisionCallback();

    // For shapes without body (rays, sensors, the heightfield).
    void setPosition(const Vector& position);
    void setTransform(const Matrix& transform);

    bool isEnabled() const;

    // Category bits 1 << category and the collide bits of that category in the
    // body's simulator, or in the given one for a shape without body. The bits
    // are copied: later changes of the simulator's table do not reach the shape.
    void setCategory(unsigned category, const OdeSimulator* simulator = nullptr);
    // The highest set category bit: 31 for a shape never given a category.
    unsigned getCategory() const;

    // Moves the ODE geom into the space, or out of every space with null.
    void setSpace(OdeCollisionSpace* space);

    // Unbinds the ODE geom from the ODE body; the geom keeps its last world
    // placement while the shape stays in its body's list.
    void detachFromOdeBody();

    // The shape's placement in the world.
    Matrix getWorldTransform() const;

    static const char* getTypeName(GEOM_TYPE type);

protected:
    OdeGeom();

    // Name, surface values, mass, flags, offset and a copy of the callback.
    void copySettingsTo(OdeGeom& target) const;
    // Takes ownership of a fresh ODE geom and makes this shape its user data.
    void setOdeGeom(dGeomID id);
    // Destroys the ODE geom now; kinds whose geom refers to data they own call
    // it before that data goes.
    void destroyOdeGeom();
    // Binds the ODE geom to the body's ODE body with the offset; the base
    // behaviour of setBody.
    void attachToOdeBody(OdeRigidBody* body);
    void storeBody(OdeRigidBody* body) { body_ = body; }

private:
    friend class OdeCollisionSpace;
    // Called by a space that is destroyed while the shape is still in it.
    void leaveDestroyedSpace();

    std::string name_ = "unnamed";
    float bounciness_ = 0.0f;
    float mass_ = 1.0f;
    float friction_ = 1.0f;
    bool sensor_ = false;
    bool mass_only_ = false;
    Matrix offset_;
    OdeRigidBody* body_ = nullptr;
    OdeCollisionSpace* space_ = nullptr;
    std::unique_ptr<CollisionCallback> callback_;
    dGeomID id_ = nullptr;
    // Whether the ODE geom's pose includes the offset (ODE applies it to
    // attached geoms) or the offset must still be put in front of it.
    bool offset_in_pose_ = false;
};

// The dump form: name, type, space, category and sensor flag.
std::ostream& operator<<(std::ostream& out, const OdeGeom& geom);

} // namespace physics
