#pragma once

#include <osg/Referenced>

class Vector;

namespace osg
{
class Node;
class StateSet;
} // namespace osg

// What the scene manager needs of the shadow-map machinery, which the terrain
// and shadow rendering builds: it files model nodes as receivers (below the
// receiver group the scene manager handed it) and casters, and follows the
// light. The scene manager holds it by counted reference while shadows are on.
class SceneShadow : public osg::Referenced
{
public:
    virtual void addReceiver(osg::Node* node) = 0;
    virtual void addCaster(osg::Node* node) = 0;
    virtual void removeCaster(osg::Node* node) = 0;
    // The direction in which the light travels.
    virtual void setLightDirection(const Vector& direction) = 0;
    // For a receiver drawn outside the receiver group (the terrain): the
    // state set gets the depth texture (unit 2) and the matrix uniform
    // "proj_texture_mat" that the receiver group carries, and keeps them.
    virtual void shareReceiverState(osg::StateSet& /*state*/) {}

protected:
    ~SceneShadow() override = default;
};
