#pragma once

#include <osg/NodeCallback>
#include <osg/ref_ptr>

#include "effects/VelocityScaleShooter.h"

// The emitter's update callback that tells its velocity scale shooter how
// fast the carrying body moves: the body's velocity comes with the update
// visitor (UpdateVisitorUserData of the body's visual), none means rest.
class VelocityScaleShooterCallback : public osg::NodeCallback
{
public:
    explicit VelocityScaleShooterCallback(VelocityScaleShooter* shooter);

    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override;

    // World velocity of the latest update traversal.
    const osg::Vec3& getLastVelocity() const { return last_velocity_; }

protected:
    ~VelocityScaleShooterCallback() override = default;

private:
    osg::ref_ptr<VelocityScaleShooter> shooter_;
    osg::Vec3 last_velocity_{0.0f, 0.0f, 0.0f};
};
