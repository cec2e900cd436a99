#pragma once

#include <osg/ref_ptr>

#include "RegisteredFpGroup.h"
#include "models/RigidBodyVisual.h"

class Beacon;
class HudBar;

namespace osg
{
class Geode;
class MatrixTransform;
} // namespace osg

// The drawing of a beaconstrike beacon: the model's "deployed", "hovering"
// and "not_deployed" groups show its phase, the part "rotate" spins, an
// attackers' beacon bobs while deployed or hovering, a health bar floats
// above a damaged beacon, the "heal" group shows while it heals, and the
// explosion effect marks its end. Created by the visual registry for every
// "Beacon" object on the client; reference counted like every visual.
class BeaconVisual : public RigidBodyVisual
{
public:
    std::string getType() const override;
    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override;

    // The effect "beacon_explosion" where the model stands now.
    void explode();

    // Null before the model is placed.
    osg::Geode* getHealthBarGeode() const { return health_bar_geode_.get(); }
    HudBar* getHealthBar() const { return health_bar_.get(); }
    osg::MatrixTransform* getRotateTransform() const { return rotate_transform_.get(); }

protected:
    ~BeaconVisual() override;

    // Throws Exception when the model has no node named "rotate", or more
    // than one.
    void setupNode() override;

private:
    Beacon* getBeacon() const;
    void updatePhaseGroups();

    osg::ref_ptr<osg::Geode> health_bar_geode_;
    osg::ref_ptr<HudBar> health_bar_;
    osg::ref_ptr<osg::MatrixTransform> rotate_transform_;
    bool heal_shown_ = false;
    RegisteredFpGroup handles_;
};
