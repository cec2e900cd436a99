#pragma once

// What EnableGroupVisitor needs of an effect's scene node: effects are
// switched on and off (sources started or stopped, emitters run or held)
// instead of being hidden by their node mask, which would leave sounds
// playing. The effect node classes derive from it beside their scene node
// base, so the visitor finds them by a cast from osg::Node.
class SwitchableEffect
{
public:
    virtual ~SwitchableEffect() = default;
    virtual void setEnabled(bool enabled) = 0;
};
