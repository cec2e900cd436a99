/*
 * Keeps an ODE body, its shapes and its summed mass in step, and translates between the model's
 * reference point and the centre of gravity at which ODE places a body. A prototype gathers shapes
 * through appendGeom; instantiate clones them into a live body, where addGeom attaches each one
 * and adds up the mass. Most accessors assert that an ODE body exists and fall back to a neutral
 * result or do nothing without one. On destruction the body leaves its simulator first, then drops
 * its shapes, and destroys the ODE body last.
 */
#include "physics/OdeRigidBody.h"

#include <iomanip>
#include <ostream>
#include <sstream>

#include <ode/ode.h>

#include "AngleHelpers.h"
#include "Assert.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeConversions.h"
#include "physics/OdeGeom.h"
#include "physics/OdePlaneGeom.h"
#include "physics/OdeSimulator.h"

namespace physics
{

namespace
{
// One printer shared by all bodies. As a local static it is constructed on first use, so it can be
// set during start-up whatever the order of static initialisation.
OdeRigidBody::UserDataPrinter& userDataPrinter()
{
    static OdeRigidBody::UserDataPrinter printer;
    return printer;
}

Vector fromOdeVector(const dVector3 v) { return toVector(v); }
} // namespace

OdeRigidBody::OdeRigidBody() = default;

OdeRigidBody::~OdeRigidBody()
{
    if (simulator_)
    {
        OMBREL_ASSERT(id_);
        simulator_->removeBody(this);
    }
    else
    {
        OMBREL_ASSERT(!id_);
    }
    // The shapes go while id_ and simulator_ are still set, because their destruction may still
    // need both.
    destroyGeoms();
    if (id_)
        dBodyDestroy(id_);
}

void OdeRigidBody::destroyGeoms()
{
    // One at a time from the front, so that a stop event raised while a shape
    // leaves its space never finds that shape in the list any more.
    while (!geom_.empty())
    {
        std::unique_ptr<OdeGeom> geom = std::move(geom_.front());
        geom_.erase(geom_.begin());
        geom.reset();
    }
}

// Copies the settings, clones the shapes, then, when the source is itself live, overwrites the
// mass and sleeping settings with the source's. The caller keeps ownership of id until this
// returns; after that the new body destroys it.
std::unique_ptr<OdeRigidBody> OdeRigidBody::instantiate(dBodyID id, OdeSimulator* simulator) const
{
    std::unique_ptr<OdeRigidBody> body(new OdeRigidBody());
    body->name_ = name_;
    body->static_ = static_;
    body->cog_offset_ = cog_offset_;
    body->lifetime_ = lifetime_;
    body->activation_points_ = activation_points_;
    body->align_cog_ = align_cog_;
    body->client_side_ = client_side_;
    body->id_ = id;
    body->simulator_ = simulator;
    try
    {
        for (const std::unique_ptr<OdeGeom>& prototype : geom_)
        {
            std::unique_ptr<OdeGeom> geom = prototype->clone();
            if (!geom)
                continue;
            // Must be worked out before addGeom, which deletes a mass-only shape and leaves the
            // raw pointer below dangling. For such a shape inSpace is false, so the pointer is not
            // used again.
            const bool inSpace = !geom->isMassOnly() && !geom->isSensor();
            OdeGeom* shape = geom.get();
            body->addGeom(std::move(geom));
            if (inSpace)
                shape->setSpace(simulator->getStaticSpace());
        }
    }
    catch (...)
    {
        // The shapes made so far go while they still reach the simulator, so
        // that a swept shape leaves its list. The caller still owns the ODE
        // body and the body is on no list yet.
        body->destroyGeoms();
        // With both pointers cleared, the destructor neither calls removeBody for a body that was
        // never listed nor destroys the ODE body, which createBody destroys itself.
        body->simulator_ = nullptr;
        body->id_ = nullptr;
        throw;
    }
    if (id_)
    {
        // A copy of a live body (the client's replay of its own tank) must move
        // exactly like it: take its summed mass, which includes the mass-only
        // shapes a live body no longer has, and its own sleeping settings.
        if (mass_set_)
        {
            dMass mass;
            dBodyGetMass(id_, &mass);
            dBodySetMass(id, &mass);
            // Makes a later addGeom add to the copied mass instead of replacing it.
            body->mass_set_ = true;
        }
        dBodySetAutoDisableFlag(id, dBodyGetAutoDisableFlag(id_));
        dBodySetAutoDisableLinearThreshold(id, dBodyGetAutoDisableLinearThreshold(id_));
        dBodySetAutoDisableAngularThreshold(id, dBodyGetAutoDisableAngularThreshold(id_));
        dBodySetAutoDisableSteps(id, dBodyGetAutoDisableSteps(id_));
        dBodySetAutoDisableTime(id, dBodyGetAutoDisableTime(id_));
        dBodySetAutoDisableAverageSamplesCount(id, dBodyGetAutoDisableAverageSamplesCount(id_));
    }
    // ODE bodies start enabled. This puts the copy to sleep, which a static one needs because
    // isSleeping asserts that no static body is enabled.
    dBodyDisable(id);
    return body;
}

// Velocities are cleared before disabling, so a body woken later starts from rest instead of
// resuming its old motion. A request to wake a static body is ignored.
void OdeRigidBody::setSleeping(bool sleep)
{
    OMBREL_ASSERT(id_);
    if (!id_)
        return;
    if (sleep)
    {
        dBodySetLinearVel(id_, 0, 0, 0);
        dBodySetAngularVel(id_, 0, 0, 0);
        dBodyDisable(id_);
    }
    else if (!static_)
    {
        dBodyEnable(id_);
    }
}

bool OdeRigidBody::isSleeping() const
{
    if (!id_)
        return true; // a prototype never moves
    OMBREL_ASSERT(!(static_ && dBodyIsEnabled(id_)));
    return !dBodyIsEnabled(id_);
}

// On a live body this moves the shapes, updates the flag and then the sleeping state. Only shapes
// found in the space being left are moved, so making a static body static again moves none out of
// the static space. On a prototype just the flag changes.
void OdeRigidBody::setStatic(bool is_static)
{
    if (id_ && simulator_)
    {
        if (is_static)
        {
            dBodySetLinearVel(id_, 0, 0, 0);
            dBodySetAngularVel(id_, 0, 0, 0);
            changeSpace(simulator_->getActorSpace(), simulator_->getStaticSpace());
        }
        else
        {
            changeSpace(simulator_->getStaticSpace(), simulator_->getActorSpace());
        }
    }
    // Has to come before setSleeping, which refuses to wake a body while static_ is still true.
    static_ = is_static;
    if (id_)
        setSleeping(is_static);
}

void OdeRigidBody::setAutoDisable(bool enable)
{
    OMBREL_ASSERT(id_);
    if (id_)
        dBodySetAutoDisableFlag(id_, enable ? 1 : 0);
}

void OdeRigidBody::setGravityMode(bool enable)
{
    OMBREL_ASSERT(id_);
    if (id_)
        dBodySetGravityMode(id_, enable ? 1 : 0);
}

// ODE reports the centre of gravity, so the offset, turned into world axes, is taken off again.
// With an offset of (0, 1, 0), no rotation and the ODE body at (5, 3, 0), the result is at (5, 2,
// 0).
Matrix OdeRigidBody::getTransform() const
{
    OMBREL_ASSERT(id_);
    if (!id_)
        return Matrix();
    Matrix m = fromOde(dBodyGetRotation(id_), dBodyGetPosition(id_));
    m.setTranslation(m.getTranslation() - m.transformVector(cog_offset_));
    return m;
}

// The inverse of getTransform: the offset is turned by the new rotation, not the current one,
// before it is added.
void OdeRigidBody::setTransform(const Matrix& transform)
{
    OMBREL_ASSERT(id_);
    if (!id_)
        return;
    dMatrix3 r;
    toOdeRotation(transform, r);
    dBodySetRotation(id_, r);
    const Vector p = transform.getTranslation() + transform.transformVector(cog_offset_);
    dBodySetPosition(id_, p.x_, p.y_, p.z_);
    // Planes get the reference-point transform without the centre-of-gravity offset, since their
    // coefficients are in model coordinates.
    for (const std::unique_ptr<OdeGeom>& geom : geom_)
        if (geom->getType() == GT_PLANE)
            static_cast<OdePlaneGeom*>(geom.get())->placePlane(transform);
}

Vector OdeRigidBody::getPosition() const
{
    OMBREL_ASSERT(id_);
    if (!id_)
        return Vector(0, 0, 0);
    return toVector(dBodyGetPosition(id_)) - vectorToWorld(cog_offset_);
}

// Leaves the rotation alone and uses it to turn the offset into world axes.
void OdeRigidBody::setPosition(const Vector& position)
{
    OMBREL_ASSERT(id_);
    if (!id_)
        return;
    const Vector p = position + vectorToWorld(cog_offset_);
    dBodySetPosition(id_, p.x_, p.y_, p.z_);
}

Vector OdeRigidBody::getLinearVel() const
{
    OMBREL_ASSERT(id_);
    return id_ ? toVector(dBodyGetLinearVel(id_)) : Vector(0, 0, 0);
}

Vector OdeRigidBody::getAngularVel() const
{
    OMBREL_ASSERT(id_);
    return id_ ? toVector(dBodyGetAngularVel(id_)) : Vector(0, 0, 0);
}

Vector OdeRigidBody::getLocalLinearVel() const { return vectorFromWorld(getLinearVel()); }

Vector OdeRigidBody::getLocalAngularVel() const { return vectorFromWorld(getAngularVel()); }

void OdeRigidBody::setLinearVel(const Vector& v)
{
    OMBREL_ASSERT(!static_);
    OMBREL_ASSERT(id_);
    if (id_)
        dBodySetLinearVel(id_, v.x_, v.y_, v.z_);
}

void OdeRigidBody::setAngularVel(const Vector& v)
{
    OMBREL_ASSERT(!static_);
    OMBREL_ASSERT(id_);
    if (id_)
        dBodySetAngularVel(id_, v.x_, v.y_, v.z_);
}

// ODE keeps angular velocity in world axes, hence the conversion.
void OdeRigidBody::setLocalAngularVel(const Vector& v)
{
    OMBREL_ASSERT(!static_);
    OMBREL_ASSERT(id_);
    if (!id_)
        return;
    const Vector w = vectorToWorld(v);
    dBodySetAngularVel(id_, w.x_, w.y_, w.z_);
}

// Without an ODE body there is no rotation to apply, so v comes back unchanged, as for an
// unrotated body.
Vector OdeRigidBody::vectorToWorld(const Vector& v) const
{
    OMBREL_ASSERT(id_);
    if (!id_)
        return v;
    dVector3 out;
    dBodyVectorToWorld(id_, v.x_, v.y_, v.z_, out);
    return fromOdeVector(out);
}

Vector OdeRigidBody::vectorFromWorld(const Vector& v) const
{
    OMBREL_ASSERT(id_);
    if (!id_)
        return v;
    dVector3 out;
    dBodyVectorFromWorld(id_, v.x_, v.y_, v.z_, out);
    return fromOdeVector(out);
}

float OdeRigidBody::getMass() const
{
    OMBREL_ASSERT(id_);
    if (!id_)
        return 0.0f;
    dMass mass;
    dBodyGetMass(id_, &mass);
    return static_cast<float>(mass.mass);
}

Matrix OdeRigidBody::getInertia() const
{
    Matrix inertia;
    OMBREL_ASSERT(id_);
    if (!id_)
        return inertia;
    dMass mass;
    dBodyGetMass(id_, &mass);
    // Both matrices store rows four elements apart, so row 1, column 2 is element 6 in each. The
    // fourth column of ODE's matrix is padding and is left out.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            inertia.m_[r * 4 + c] = static_cast<float>(mass.I[r * 4 + c]);
    return inertia;
}

void OdeRigidBody::addForce(const Vector& f)
{
    OMBREL_ASSERT(!static_);
    OMBREL_ASSERT(id_);
    if (id_)
        dBodyAddForce(id_, f.x_, f.y_, f.z_);
}

// Here p is a world position, so no centre-of-gravity correction is needed, unlike in
// addRelForceAtRelPos.
void OdeRigidBody::addForceAtPos(const Vector& f, const Vector& p)
{
    OMBREL_ASSERT(!static_);
    OMBREL_ASSERT(id_);
    if (id_)
        dBodyAddForceAtPos(id_, f.x_, f.y_, f.z_, p.x_, p.y_, p.z_);
}

void OdeRigidBody::addRelForce(const Vector& f)
{
    OMBREL_ASSERT(!static_);
    OMBREL_ASSERT(id_);
    if (id_)
        dBodyAddRelForce(id_, f.x_, f.y_, f.z_);
}

void OdeRigidBody::addRelTorque(const Vector& t)
{
    OMBREL_ASSERT(!static_);
    OMBREL_ASSERT(id_);
    if (id_)
        dBodyAddRelTorque(id_, t.x_, t.y_, t.z_);
}

void OdeRigidBody::addRelForceAtRelPos(const Vector& f, const Vector& p)
{
    OMBREL_ASSERT(!static_);
    OMBREL_ASSERT(id_);
    if (!id_)
        return;
    // ODE measures the point from the centre of mass. With an offset of (0, 1, 0), a point (0, 1,
    // 2) from the reference point becomes (0, 0, 2).
    const Vector q = p - cog_offset_;
    dBodyAddRelForceAtRelPos(id_, f.x_, f.y_, f.z_, q.x_, q.y_, q.z_);
}

int OdeRigidBody::getGeomIndex(const std::string& name) const
{
    for (std::size_t i = 0; i < geom_.size(); ++i)
        if (geom_[i]->getName() == name)
            return static_cast<int>(i);
    return -1;
}

OdeGeom* OdeRigidBody::getGeom(const std::string& name) const
{
    const int index = getGeomIndex(name);
    return index < 0 ? nullptr : geom_[static_cast<std::size_t>(index)].get();
}

// A shape can contribute in two independent ways: by being attached, and by its mass. Sensors are
// attached but add no mass; mass-only shapes do the opposite.
void OdeRigidBody::addGeom(std::unique_ptr<OdeGeom> geom)
{
    if (!geom)
        return;
    OdeGeom* shape = geom.get();
    if (!shape->isMassOnly())
    {
        // Done before the shape is listed: if it throws, the list is unchanged and the unique_ptr
        // deletes the shape.
        shape->setBody(this);
        geom_.push_back(std::move(geom));
    }
    // A mass-only shape stays in `geom` and goes when this function returns.
    if (shape->isSensor())
        return;
    // Filters out negligible, negative, NaN and infinite mass values; the negated comparison is
    // also true for NaN.
    if (equalsZero(shape->getMassValue(), 1e-4f) || !(shape->getMassValue() > 0.0f) ||
        !std::isfinite(shape->getMassValue()))
        return;
    dMass mass;
    shape->getMass(mass);
    // A shape may have a mass value and still yield no mass, as planes and rays do by returning a
    // zeroed dMass. ODE requires a positive body mass, so such a result must not reach
    // dBodySetMass.
    if (equalsZero(static_cast<float>(mass.mass), 1e-4f))
        return;
    // Only the offset's rotation counts: every shape's mass is taken as
    // centred on the ODE body's origin.
    dMatrix3 r;
    toOdeRotation(shape->getOffset(), r);
    dMassRotate(&mass, r);
    if (!id_)
        return; // prototypes carry no mass; their copies add it up
    // ODE gives a new body a default mass, which the first shape must replace. Shapes of mass 3
    // and 2 thus give 3 and then 5, with no trace of the default.
    if (!mass_set_)
    {
        dBodySetMass(id_, &mass);
        mass_set_ = true;
    }
    else
    {
        dMass sum;
        dBodyGetMass(id_, &sum);
        dMassAdd(&sum, &mass);
        dBodySetMass(id_, &sum);
    }
}

void OdeRigidBody::appendGeom(std::unique_ptr<OdeGeom> geom)
{
    if (!geom)
        return;
    geom->setBody(this);
    geom_.push_back(std::move(geom));
}

// Shapes behind the deleted one move down by one, so indices kept from getGeomIndex go stale. The
// body's summed mass is not changed.
void OdeRigidBody::deleteGeom(std::size_t index)
{
    OMBREL_ASSERT(index < geom_.size());
    if (index >= geom_.size())
        return;
    // Taken off the list first and destroyed on return, so callbacks raised by its destruction no
    // longer find it there, as in destroyGeoms.
    std::unique_ptr<OdeGeom> geom = std::move(geom_[index]);
    geom_.erase(geom_.begin() + static_cast<std::ptrdiff_t>(index));
}

// As with deleteGeom, later indices shift and the body's mass stays as it was.
std::unique_ptr<OdeGeom> OdeRigidBody::releaseGeom(std::size_t index)
{
    if (index >= geom_.size())
        return nullptr;
    std::unique_ptr<OdeGeom> geom = std::move(geom_[index]);
    geom_.erase(geom_.begin() + static_cast<std::ptrdiff_t>(index));
    geom->setBody(nullptr);
    return geom;
}

bool OdeRigidBody::setCollisionCallback(const CollisionCallback& callback, const std::string& name)
{
    // The owning game object must be set with setUserData before callbacks are installed.
    OMBREL_ASSERT(user_data_);
    bool matched = false;
    for (const std::unique_ptr<OdeGeom>& geom : geom_)
    {
        if (name.empty() || geom->getName() == name)
        {
            geom->setCollisionCallback(callback);
            matched = true;
        }
    }
    return matched;
}

void OdeRigidBody::clearCollisionCallback(const std::string& name)
{
    OMBREL_ASSERT(user_data_);
    for (const std::unique_ptr<OdeGeom>& geom : geom_)
        if (name.empty() || geom->getName() == name)
            geom->clearCollisionCallback();
}

void OdeRigidBody::setCollisionCategory(unsigned category)
{
    for (const std::unique_ptr<OdeGeom>& geom : geom_)
        if (!geom->isSensor())
            geom->setCategory(category, simulator_);
}

void OdeRigidBody::setSpace(OdeCollisionSpace* space)
{
    for (const std::unique_ptr<OdeGeom>& geom : geom_)
        if (!geom->isSensor())
            geom->setSpace(space);
}

// Shapes in any space other than from, or in none, stay where they are.
void OdeRigidBody::changeSpace(OdeCollisionSpace* from, OdeCollisionSpace* to)
{
    for (const std::unique_ptr<OdeGeom>& geom : geom_)
        if (!geom->isSensor() && geom->getSpace() == from)
            geom->setSpace(to);
}

// With 10 points stored, consuming 4 leaves 6 and returns false; consuming 6 then returns true and
// leaves the 6 in place. The count is never reduced to 0, because 0 marks a body without
// activation points.
bool OdeRigidBody::consumeActivationPoints(std::uint32_t points)
{
    if (activation_points_ == 0)
        return false;
    if (activation_points_ <= points)
        return true;
    activation_points_ -= points;
    return false;
}

void OdeRigidBody::setUserDataPrinter(UserDataPrinter printer) { userDataPrinter() = std::move(printer); }

void OdeRigidBody::printUserData(std::ostream& out) const
{
    if (!user_data_)
        out << "No Body";
    else if (userDataPrinter())
        userDataPrinter()(out, *user_data_);
    else
        out << "game object of " << name_;
}

std::ostream& operator<<(std::ostream& out, const OdeRigidBody& body)
{
    // Built in a local stream so that the left alignment does not stick to the caller's stream.
    std::ostringstream text;
    // The closing quote is padded together with the name, so the colons line up for names of up to
    // 19 characters.
    text << "Body \"" << std::left << std::setw(20) << (body.getName() + "\"") << " : "
         << "sleeping: " << (body.isSleeping() ? 1 : 0) << ", static: " << (body.isStatic() ? 1 : 0);
    for (const std::unique_ptr<OdeGeom>& geom : body.getGeoms())
        text << "\n\t" << *geom;
    return out << text.str();
}

} // namespace physics
