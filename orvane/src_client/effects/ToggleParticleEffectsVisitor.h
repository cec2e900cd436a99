#pragma once

#include <osg/NodeVisitor>

// Switches the emitters of every particle effect node below the start that
// belongs to a switchable group (carries node user data): on only where the
// value is on and the node's switch names match, restarting what comes on.
// Nodes without user data, the spawned one-off effects, run on as they are.
class ToggleParticleEffectsVisitor : public osg::NodeVisitor
{
public:
    explicit ToggleParticleEffectsVisitor(bool value);

    void apply(osg::Node& node) override;

private:
    bool value_;
};
