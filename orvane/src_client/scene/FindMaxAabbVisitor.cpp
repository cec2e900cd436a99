/*
 * Merges geode boxes into one that is never reset, so applying the visitor again keeps growing it.
 */
#include "scene/FindMaxAabbVisitor.h"

#include <osg/Geode>

FindMaxAabbVisitor::FindMaxAabbVisitor() : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN)
{
    setNodeMaskOverride(0xffffffff);
}

void FindMaxAabbVisitor::apply(osg::Geode& geode)
{
    box_.expandBy(geode.getBoundingBox());
    traverse(geode);
}
