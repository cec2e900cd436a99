#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "Matrix.h"
#include "Vector.h"
#include "physics/CollisionInfo.h"
#include "physics/OdeForward.h"

class RigidBody;

namespace physics
{

class OdeCollisionSpace;
class OdeGeom;
class OdeSimulator;

// One rigid body: an ODE body with its attached shapes, a static flag, a
// centre-of-gravity offset and the settings of its rigid-body description.
//
// Serves twice: as a prototype (made by the description loader; no ODE body,
// no simulator, shapes without ODE geoms) and as a live body made from a
// prototype, or from another live body, by OdeSimulator::createBody. A live
// body is listed by its simulator, which deletes those still present when it
// goes; an owner that deletes its body earlier takes it off that list.
//
// Poses are those of the body's reference point (the model origin); the ODE
// body sits at the reference point plus the centre-of-gravity offset turned
// into world axes.
class OdeRigidBody
{
public:
    using Geoms = std::vector<std::unique_ptr<OdeGeom>>;
    // Writes the text form of an owning game object (name and id) for the
    // log lines of the physics code, which cannot see game objects.
    using UserDataPrinter = std::function<void(std::ostream&, const RigidBody&)>;

    OdeRigidBody();
    virtual ~OdeRigidBody();

    OdeRigidBody(const OdeRigidBody&) = delete;
    OdeRigidBody& operator=(const OdeRigidBody&) = delete;

    // A new live body around the ODE body, in the simulator, copied from this
    // one: asleep, its shapes in the static space, its sensors in no space.
    std::unique_ptr<OdeRigidBody> instantiate(dBodyID id, OdeSimulator* simulator) const;

    void setName(const std::string& name) { name_ = name; }
    const std::string& getName() const { return name_; }
    dBodyID getId() const { return id_; }
    OdeSimulator* getSimulator() const { return simulator_; }
    RigidBody* getUserData() const { return user_data_; }
    void setUserData(RigidBody* user_data) { user_data_ = user_data; }

    // Description settings.
    bool isClientSide() const { return client_side_; }
    void setClientSide(bool client_side) { client_side_ = client_side; }
    bool getAlignCog() const { return align_cog_; }
    void setAlignCog(bool align_cog) { align_cog_ = align_cog; }
    std::int32_t getLifetime() const { return lifetime_; }
    void setLifetime(std::int32_t lifetime) { lifetime_ = lifetime; }
    std::uint32_t getActivationPoints() const { return activation_points_; }
    void setActivationPoints(std::uint32_t points) { activation_points_ = points; }
    const Vector& getCogOffset() const { return cog_offset_; }
    void setCogOffset(const Vector& offset) { cog_offset_ = offset; }

    // Sleeping is ODE's disabled state. A static body stays asleep.
    void setSleeping(bool sleep);
    bool isSleeping() const;
    bool isStatic() const { return static_; }
    // Moves the non-sensor shapes between the actor and the static space and
    // puts the body to sleep (static) or wakes it (dynamic).
    void setStatic(bool is_static);
    void setAutoDisable(bool enable);
    void setGravityMode(bool enable);

    Matrix getTransform() const;
    void setTransform(const Matrix& transform);
    Vector getPosition() const;
    void setPosition(const Vector& position);
    Vector getLinearVel() const;
    Vector getAngularVel() const;
    Vector getLocalLinearVel() const;
    Vector getLocalAngularVel() const;
    void setLinearVel(const Vector& velocity);
    void setAngularVel(const Vector& velocity);
    void setLocalAngularVel(const Vector& velocity);
    Vector vectorToWorld(const Vector& v) const;
    Vector vectorFromWorld(const Vector& v) const;
    float getMass() const;
    // The inertia tensor about the centre of mass in body axes; identity elsewhere.
    Matrix getInertia() const;

    void addForce(const Vector& force);
    void addForceAtPos(const Vector& force, const Vector& position);
    void addRelForce(const Vector& force);
    void addRelTorque(const Vector& torque);
    // Force and point in body axes, the point relative to the reference point.
    void addRelForceAtRelPos(const Vector& force, const Vector& position);

    const Geoms& getGeoms() const { return geom_; }
    // The first shape of that name, or -1 / null.
    int getGeomIndex(const std::string& name) const;
    OdeGeom* getGeom(const std::string& name) const;
    // Takes the shape: attaches it and adds its mass, or only adds its mass
    // (mass-only shapes, which are then deleted). Throws Exception for a plane
    // or trimesh on a body that is not static; the shape is dropped then.
    void addGeom(std::unique_ptr<OdeGeom> geom);
    // Attaches the shape and appends it without taking its mass: how a
    // prototype collects its shapes, mass-only ones included, for its copies
    // to add up. Throws as addGeom.
    void appendGeom(std::unique_ptr<OdeGeom> geom);
    void deleteGeom(std::size_t index);
    // Detaches the shape and hands it to the caller; null for a bad index.
    std::unique_ptr<OdeGeom> releaseGeom(std::size_t index);

    // Gives every shape of that name (every shape for an empty name) its own
    // copy of the callback; false when none matched.
    bool setCollisionCallback(const CollisionCallback& callback, const std::string& name);
    void clearCollisionCallback(const std::string& name);
    // Sensors keep theirs.
    void setCollisionCategory(unsigned category);
    // Sensors are never moved by these two.
    void setSpace(OdeCollisionSpace* space);
    void changeSpace(OdeCollisionSpace* from, OdeCollisionSpace* to);

    void setInWater(bool in_water) { in_water_ = in_water; }
    bool isInWater() const { return in_water_; }

    // True once the stored points are used up by points (they stay stored);
    // always false for a body without activation points.
    bool consumeActivationPoints(std::uint32_t points);

    // How log lines show an owning game object; set once by the game object code.
    static void setUserDataPrinter(UserDataPrinter printer);
    // The owner's text form, or "No Body" without an owner.
    void printUserData(std::ostream& out) const;

private:
    void destroyGeoms();

    std::string name_ = "unnamed";
    bool static_ = false;
    Vector cog_offset_;
    Geoms geom_;
    RigidBody* user_data_ = nullptr;
    dBodyID id_ = nullptr;
    bool in_water_ = false;
    OdeSimulator* simulator_ = nullptr;
    bool mass_set_ = false;
    std::int32_t lifetime_ = 0;
    std::uint32_t activation_points_ = 0;
    bool align_cog_ = false;
    bool client_side_ = false;
};

// The dump form: name, sleeping and static flags, then one line per shape.
std::ostream& operator<<(std::ostream& out, const OdeRigidBody& body);

} // namespace physics
