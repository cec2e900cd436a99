#include "visuals/ProjectileVisual.h"

#include <osg/Node>

#include "Assert.h"
#include "GlobalParameters.h"
#include "objects/RigidBody.h"
#include "scene/OsgNodeWrapper.h"
#include "sound/SoundSource.h"
#include "physics/OdeRigidBody.h"
#include "scene/SceneManager.h"

// Skips the model, and what hangs below it, in every cull traversal (the
// view's and the shadow's) while it holds; the update traversal still moves
// it and its smoke's emitter.
class ProjectileVisual::HoldBack : public osg::NodeCallback
{
public:
    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override
    {
        if (!holds)
            traverse(node, visitor);
    }
    bool holds = false;
};

ProjectileVisual::ProjectileVisual() : hold_back_(new HoldBack) {}

ProjectileVisual::~ProjectileVisual() = default;

std::string ProjectileVisual::getType() const { return "ProjectileVisual"; }

bool ProjectileVisual::seenFromLaunch(const Vector& eye, const Vector& launch, const Vector& velocity)
{
    const Vector from_eye = launch - eye;
    return from_eye.length() <= LAUNCH_VIEW_RADIUS && velocity.length2() >= MIN_SPEED_SQUARED &&
           dot(velocity, from_eye) >= 0.0f;
}

bool ProjectileVisual::isHeldBack() const { return hold_back_->holds; }

void ProjectileVisual::updateHoldBack(const Vector& position, const Vector& velocity)
{
    if (!launched_)
    {
        launched_ = true;
        launch_ = position;
        hold_back_->holds =
            seenFromLaunch(SceneManager::instance().getCamera().getPosition(), position, velocity);
    }
    // Once drawn, drawn for good.
    if (hold_back_->holds && (position - launch_).length() >= HELD_BACK_FLIGHT)
        hold_back_->holds = false;
}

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
    const Matrix pose = orientAlongVelocity(body->getTransform(), rb->getTarget()->getLinearVel());
    getOsgWrapper()->setTransform(pose);
    updateHoldBack(pose.getTranslation(), rb->getTarget()->getLinearVel());
}

void ProjectileVisual::setupNode()
{
    RigidBodyVisual::setupNode();
    if (osg::Node* node = getModelNode())
        node->setCullCallback(hold_back_.get());
    createEffect(getSmokeEffect());
    if (osg::ref_ptr<SoundSource> sound =
            attachLoopingSound(*GlobalParameters::instance().get<std::string>("sfx.projectile")))
        sound->setReferenceDistance(0.8f);
}
