#pragma once

#include <string>
#include <vector>

#include <osg/Matrixd>

namespace osg
{
class MatrixTransform;
class Node;
}

// Node lookup, world matrices, local transforms and the scene dump: tools
// on arbitrary nodes that keep no state. The scene manager offers them with
// its root as the default start node. A geode counts as a leaf here: its
// drawables are listed with it, not searched or moved as children.
class SceneGraphUtils
{
public:
    SceneGraphUtils() = delete;

    // The start node first when its name equals the given one, then the
    // matches below each child in child order (depth first). A null start
    // finds nothing.
    static std::vector<osg::Node*> findNodesByName(const std::string& name, osg::Node* start);

    // The local-to-world matrix along the node's first parental path, cameras
    // ignored; identity for a null node (after the assertion).
    static osg::Matrixd getWorldMatrix(osg::Node* node);

    // Moves all children of the group below a new identity transform named
    // after the group + "-LocalTransform", which becomes the group's only
    // child and is returned (the group holds it). Null for a null node; throws
    // Exception for a node that is no group, changing nothing.
    static osg::MatrixTransform* insertLocalTransform(osg::Node* node);

    // One line per node below and including the root, depth first, with
    // branch lines; what printOsgTree writes to the log.
    static std::string dumpOsgTree(osg::Node* root);
    static void printOsgTree(osg::Node* root);
};
