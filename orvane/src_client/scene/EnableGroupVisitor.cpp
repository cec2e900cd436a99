/*
 * Applies one name change to each node that carries NodeUserData, then lets that node's match()
 * decide between the two masks or, for an effect, its enabled state. Nodes without such data keep
 * their masks.
 */
#include "scene/EnableGroupVisitor.h"

#include "scene/NodeMasks.h"
#include "scene/NodeUserData.h"
#include "effects/SwitchableEffect.h"

EnableGroupVisitor::EnableGroupVisitor() : EnableGroupVisitor(std::string(), false) {}

EnableGroupVisitor::EnableGroupVisitor(const std::string& name, bool value)
    : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN), name_(name), value_(value)
{
    // Nodes of any mask are visited, so a part hidden earlier can be shown again.
    setNodeMaskOverride(0xffffffff);
}

void EnableGroupVisitor::apply(osg::Node& node)
{
    traverse(node);

    NodeUserData* user_data = dynamic_cast<NodeUserData*>(node.getUserData());
    if (!user_data)
        return;

    if (!name_.empty())
        user_data->setNameEnabled(name_, value_);

    if (SwitchableEffect* effect = dynamic_cast<SwitchableEffect*>(&node))
    {
        // An effect that is no member of the group keeps running as it is.
        if (user_data->hasName(name_))
            effect->setEnabled(user_data->match());
        // An effect's node mask is left alone.
        return;
    }
    node.setNodeMask(user_data->match() ? NODE_MASK_VISIBLE : NODE_MASK_INVISIBLE);
}
