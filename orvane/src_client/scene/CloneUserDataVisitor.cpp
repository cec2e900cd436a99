#include "scene/CloneUserDataVisitor.h"

#include <osg/UserDataContainer>

#include "scene/NodeUserData.h"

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
    traverse(node);
}
