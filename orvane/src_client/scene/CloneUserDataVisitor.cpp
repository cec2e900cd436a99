#include "scene/CloneUserDataVisitor.h"

#include <osg/UserDataContainer>

#include "scene/NodeUserData.h"
#include "scene/RootNodeUserData.h"

CloneUserDataVisitor::CloneUserDataVisitor() : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN)
{
    // Hidden parts are copied as well.
    setNodeMaskOverride(0xffffffff);
}

void CloneUserDataVisitor::apply(osg::Node& node)
{
    if (auto* user_data = dynamic_cast<NodeUserData*>(node.getUserData()))
    {
        // A copied node shares its original's user data container: setting
        // the data there would hand this copy's names to every copy.
        node.setUserDataContainer(osg::clone(node.getUserDataContainer(), osg::CopyOp::SHALLOW_COPY));
        node.setUserData(new NodeUserData(*user_data));
    }
    else if (auto* root_data = dynamic_cast<RootNodeUserData*>(node.getUserData()))
    {
        // Shared, a copy that clears its root data (the beacon connections
        // do) would take it from the cached model and every later copy.
        node.setUserDataContainer(osg::clone(node.getUserDataContainer(), osg::CopyOp::SHALLOW_COPY));
        node.setUserData(new RootNodeUserData(*root_data));
    }
    traverse(node);
}
