#pragma once

#include <osg/NodeCallback>

// An update callback that stops the update traversal where it is installed:
// the shadow's caster group holds model roots that hang elsewhere in the
// scene too, and those parents already update them once per frame.
class NonTraversingBlocker : public osg::NodeCallback
{
public:
    void operator()(osg::Node*, osg::NodeVisitor*) override {}
};
