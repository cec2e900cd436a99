#pragma once

#include <osg/NodeCallback>

// The update callback of the particle manager's group: runs its unregistering
// pass. It does not go on into the group: the library's particle system
// updater and the emitters and programs do their work in the cull traversal.
class SystemDeactivationUpdater : public osg::NodeCallback
{
public:
    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override;

protected:
    ~SystemDeactivationUpdater() override = default;
};
