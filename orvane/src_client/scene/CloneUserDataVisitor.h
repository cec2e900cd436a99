#pragma once

#include <osg/NodeVisitor>

// Gives every node of a copied model its own NodeUserData, so that the
// copy's enabled level-of-detail names change without touching the cached
// model or other copies. Other user data stays shared.
class CloneUserDataVisitor : public osg::NodeVisitor
{
public:
    CloneUserDataVisitor();

    void apply(osg::Node& node) override;
};
