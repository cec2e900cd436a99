#include "scene/DeleteNodeVisitor.h"

#include <osg/Group>

DeleteNodeVisitor::DeleteNodeVisitor(osg::Node* target)
    : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN), target_(target)
{
    setNodeMaskOverride(0xffffffff);
}

void DeleteNodeVisitor::apply(osg::Node& node)
{
    if (osg::Group* group = node.asGroup())
    {
        // The position is examined again after a removal: it now holds the
        // next child, which may be the target too.
        unsigned i = 0;
        while (i < group->getNumChildren())
        {
            if (group->getChild(i) == target_)
                group->removeChild(i);
            else
                ++i;
        }
    }
    traverse(node);
}
