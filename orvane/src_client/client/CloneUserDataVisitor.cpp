/*
 * Walks a subgraph and replaces NodeUserData objects by copies, so that nodes no longer share them
 * with others.
 */
#include "client/CloneUserDataVisitor.h"

#include "client/NodeUserData.h"

CloneUserDataVisitor::CloneUserDataVisitor() : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN)
{
    // Hidden parts are copied as well.
    setNodeMaskOverride(0xffffffff);
}

void CloneUserDataVisitor::apply(osg::Node& node)
{
    // Other kinds of user data, or none, fail the cast and stay untouched.
    if (auto* user_data = dynamic_cast<NodeUserData*>(node.getUserData()))
        node.setUserData(new NodeUserData(*user_data));
    traverse(node);
}
