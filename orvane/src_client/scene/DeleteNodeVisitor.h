#pragma once

#include <osg/NodeVisitor>

// Removes one node from every group below the start node it is applied to,
// hidden groups included, however often the node hangs there. Holds the
// target without a reference: the caller keeps it alive as long as it needs.
class DeleteNodeVisitor : public osg::NodeVisitor
{
public:
    explicit DeleteNodeVisitor(osg::Node* target);

    void apply(osg::Node& node) override;

private:
    osg::Node* target_;
};
