#pragma once

#include <osg/BoundingBox>
#include <osg/NodeVisitor>

// Collects the union of the bounding boxes of all geodes below the start
// node, hidden ones included, each in the geode's own coordinates: the
// transforms above a geode are not applied.
class FindMaxAabbVisitor : public osg::NodeVisitor
{
public:
    FindMaxAabbVisitor();

    void apply(osg::Geode& geode) override;

    // Invalid when no geode with drawables was visited.
    const osg::BoundingBox& getBoundingBox() const { return box_; }

private:
    osg::BoundingBox box_;
};
