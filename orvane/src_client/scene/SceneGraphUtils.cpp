/*
 * Searches, rearranges and prints scene subgraphs. The public functions deal with null or
 * unsuitable nodes and leave the walking to recursive helpers, which descend only through what
 * asNodeGroup accepts, so that geodes end a branch. Nothing is kept between calls; results are
 * plain pointers, which own nothing and last as long as the graph holds the nodes.
 */
#include "scene/SceneGraphUtils.h"

#include <algorithm>
#include <sstream>

#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osg/Transform>

#include "Assert.h"
#include "Exception.h"
#include "Log.h"
#include "scene/NodeMasks.h"

namespace
{

// Geodes are groups of drawables in this scene-graph version; the tools treat
// them as leaves, as the scene's own structure sees them.
osg::Group* asNodeGroup(osg::Node* node)
{
    if (!node || node->asGeode())
        return nullptr;
    return node->asGroup();
}

// Visits paths, not distinct nodes: a node that hangs below two parents in the searched part is
// reported twice.
void findNodesByName(const std::string& name, osg::Node* node, std::vector<osg::Node*>& found)
{
    if (node->getName() == name)
        found.push_back(node);
    if (osg::Group* group = asNodeGroup(node))
        for (unsigned i = 0; i < group->getNumChildren(); ++i)
            findNodesByName(name, group->getChild(i), found);
}

// The prefix brings the opening bracket that is closed here. A missing state set prints nothing at
// all.
void printStateSet(std::ostream& out, const osg::StateSet* state_set, const char* prefix)
{
    if (state_set)
        out << prefix << static_cast<const void*>(state_set) << ")";
}

// `open_depths` holds the depths whose groups still have children to come;
// their branch lines continue past this node.
void dumpNode(std::ostream& out, osg::Node* node, unsigned depth, std::vector<unsigned> open_depths)
{
    if (!node)
    {
        out << " empty leaf node\n";
        return;
    }

    // Each ancestor depth gets a column. At depth 2 with depths 0 and 1 open the line begins "|
    // |- "; with depth 0 closed it begins "   |- ". The last column has its bar in either case,
    // because it joins the node to its parent.
    for (unsigned i = 0; i < depth; ++i)
    {
        const bool open = std::find(open_depths.begin(), open_depths.end(), i) != open_depths.end();
        out << (open || i + 1 == depth ? "|" : " ");
        if (i + 1 != depth)
            out << "  ";
    }
    if (depth > 0)
        out << "- ";

    out << (node->getName().empty() ? std::string("<unnamed>") : node->getName());
    out << " (" << node->className() << ")";
    if (node->getNodeMask() == NODE_MASK_INVISIBLE)
        out << " INV";
    printStateSet(out, node->getStateSet(), " (stateset: ");

    if (osg::Geode* geode = node->asGeode())
    {
        out << " <> ";
        for (unsigned i = 0; i < geode->getNumDrawables(); ++i)
        {
            const osg::Drawable* drawable = geode->getDrawable(i);
            out << drawable->className() << " " << drawable->getName();
            if (drawable->getStateSet())
            {
                printStateSet(out, drawable->getStateSet(), "(stateset:");
                out << " ";
            }
        }
    }
    out << "\n";

    if (osg::Group* group = asNodeGroup(node))
    {
        open_depths.push_back(depth);
        for (unsigned i = 0; i < group->getNumChildren(); ++i)
        {
            // The depth is closed before the last child is printed, so that no branch line runs on
            // beneath it. The list is passed by value, which keeps what a child pushes away from
            // its siblings.
            if (i + 1 == group->getNumChildren())
                open_depths.pop_back();
            dumpNode(out, group->getChild(i), depth + 1, open_depths);
        }
    }
}

} // namespace

std::vector<osg::Node*> SceneGraphUtils::findNodesByName(const std::string& name, osg::Node* start)
{
    std::vector<osg::Node*> found;
    if (start)
        ::findNodesByName(name, start, found);
    return found;
}

osg::Matrixd SceneGraphUtils::getWorldMatrix(osg::Node* node)
{
    OMBREL_ASSERT(node);
    if (!node)
        return osg::Matrixd::identity();
    const osg::NodePathList paths = node->getParentalNodePaths();
    assertionFailed(!paths.empty(), "!node->getParentalNodePaths().empty()", __LINE__, __FILE__);
    if (paths.empty())
        return osg::Matrixd::identity();
    return osg::computeLocalToWorld(paths.front(), true);
}

osg::MatrixTransform* SceneGraphUtils::insertLocalTransform(osg::Node* node)
{
    if (!node)
        return nullptr;
    osg::Group* group = asNodeGroup(node);
    if (!group)
        throw Exception("Tried to insert local transform below non-group node " + node->getName() + "\n");

    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform;
    transform->setName(group->getName() + "-LocalTransform");
    // The children are added to the new transform before they leave the group. In the other order
    // their last reference could go with the removal and delete them.
    for (unsigned i = 0; i < group->getNumChildren(); ++i)
        transform->addChild(group->getChild(i));
    group->removeChildren(0, group->getNumChildren());
    group->addChild(transform.get());
    return transform.get();
}

std::string SceneGraphUtils::dumpOsgTree(osg::Node* root)
{
    std::ostringstream out;
    dumpNode(out, root, 0, {});
    return out.str();
}

void SceneGraphUtils::printOsgTree(osg::Node* root) { s_log << dumpOsgTree(root); }
