/*
 * In each update traversal, reads the body's velocity from the visitor's user data, turns it into
 * the emitter's frame and hands it to the shooter for the shots that follow.
 */
#include "effects/VelocityScaleShooterCallback.h"

#include <osg/NodeVisitor>
#include <osg/Transform>
#include <osgParticle/ModularEmitter>

#include "Assert.h"
#include "scene/UpdateVisitorUserData.h"

VelocityScaleShooterCallback::VelocityScaleShooterCallback(VelocityScaleShooter* shooter) : shooter_(shooter)
{}

void VelocityScaleShooterCallback::operator()(osg::Node* node, osg::NodeVisitor* visitor)
{
    traverse(node, visitor);
    if (!visitor || visitor->getVisitorType() != osg::NodeVisitor::UPDATE_VISITOR)
        return;
    // Cleared first, so that without user data the shooter gets zero and not the velocity of an
    // earlier frame.
    last_velocity_.set(0.0f, 0.0f, 0.0f);
    if (osg::Referenced* data = visitor->getUserData())
    {
        auto* body = dynamic_cast<UpdateVisitorUserData*>(data);
        OMBREL_ASSERT(body);
        if (body)
            last_velocity_.set(body->velocity_.x_, body->velocity_.y_, body->velocity_.z_);
    }
    auto* emitter = dynamic_cast<osgParticle::ModularEmitter*>(node);
    OMBREL_ASSERT(emitter);
    if (!emitter || !shooter_)
        return;
    osg::Matrix rotation = osg::computeLocalToWorld(visitor->getNodePath());
    // The product below divides by a term built from the translation row, so a position left in
    // would scale the velocity.
    rotation.setTrans(0.0, 0.0, 0.0);
    // Column-vector product: for a rotation, the world velocity in the
    // emitter's frame, where the shot is made.
    shooter_->setCarrierVelocity(rotation * last_velocity_);
}
