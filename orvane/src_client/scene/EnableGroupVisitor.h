#pragma once

#include <string>

#include <osg/NodeVisitor>

// Switches a named group of model parts or effects on or off below the start
// node: every node with NodeUserData records the name as enabled or not and
// is then shown or hidden by its name sets (effects are switched instead).
// An empty name only re-applies the enabled names the nodes already have.
class EnableGroupVisitor : public osg::NodeVisitor
{
public:
    EnableGroupVisitor();
    EnableGroupVisitor(const std::string& name, bool value);

    // Children first, so that a group is decided after all of its children.
    void apply(osg::Node& node) override;

private:
    std::string name_;
    bool value_ = false;
};
