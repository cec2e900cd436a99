#include "visuals/ProjectileVisual.h"

#include "Assert.h"
#include "GlobalParameters.h"
#include "objects/RigidBody.h"
#include "scene/OsgNodeWrapper.h"
#include "sound/SoundSource.h"
#include "physics/OdeRigidBody.h"

std::string ProjectileVisual::getType() const { return "ProjectileVisual"; }

Matrix ProjectileVisual::orientAlongVelocity(const Matrix& pose, const Vector& velocity)
{
    Matrix result = pose;
    // A shell at rest has no flight direction: turning it toward a zero
    // velocity would give no rotation at all.
    if (velocity.length2() < MIN_SPEED_SQUARED)
        return result;
    result.loadOrientation(velocity, Vector(0.0f, 1.0f, 0.0f));
    return result;
}

void ProjectileVisual::operator()(osg::Node* node, osg::NodeVisitor* visitor)
{
    traverse(node, visitor);
    RigidBody* rb = getRigidBody();
    physics::OdeRigidBody* body = rb ? (rb->getProxy() ? rb->getProxy() : rb->getTarget()) : nullptr;
    OMBREL_ASSERT(body);
    if (!body || !getOsgWrapper())
        return;
    getOsgWrapper()->setTransform(orientAlongVelocity(body->getTransform(), rb->getTarget()->getLinearVel()));
}

void ProjectileVisual::setupNode()
{
    RigidBodyVisual::setupNode();
    createEffect(getSmokeEffect());
    if (osg::ref_ptr<SoundSource> sound =
            attachLoopingSound(*GlobalParameters::instance().get<std::string>("sfx.projectile")))
        sound->setReferenceDistance(0.8f);
}
