#pragma once

#include <osg/NodeVisitor>

// Gives every node of a copied model its own NodeUserData, and its root its
// own RootNodeUserData, so that the copy's enabled level-of-detail names,
// distances and data change (or go) without touching the cached model or
// other copies. Other user data stays shared.
class CloneUserDataVisitor : public osg::NodeVisitor
{
public:
    CloneUserDataVisitor();

    void apply(osg::Node& node) override;
};
