#include "scene/PlainOsgNode.h"

#include "Assert.h"
#include "scene/EnableGroupVisitor.h"
#include "scene/LodUpdater.h"
#include "scene/NodeUserData.h"
#include "scene/OsgConversions.h"
#include "scene/RootNodeUserData.h"
#include "scene/SceneManager.h"

PlainOsgNode::PlainOsgNode(osg::MatrixTransform* node) : node_(node) {}

PlainOsgNode::~PlainOsgNode() = default;

void PlainOsgNode::setLodLevel(unsigned lvl)
{
    OMBREL_ASSERT(lvl <= NUM_LOD_LVLS);
    if (lvl > NUM_LOD_LVLS || lvl == lod_level_)
        return;
    if (lvl < NUM_LOD_LVLS)
    {
        EnableGroupVisitor enable(LOD_GROUP_NAME[lvl], true);
        node_->accept(enable);
    }
    if (lod_level_ < NUM_LOD_LVLS)
    {
        EnableGroupVisitor disable(LOD_GROUP_NAME[lod_level_], false);
        node_->accept(disable);
    }
    else if (lod_level_ == LOD_UNSET)
    {
        // A new copy has every level's name enabled: the first switch turns
        // off the others too, or several levels would draw over each other.
        for (unsigned other = 0; other < NUM_LOD_LVLS; ++other)
        {
            if (other == lvl)
                continue;
            EnableGroupVisitor disable(LOD_GROUP_NAME[other], false);
            node_->accept(disable);
        }
    }
    else
    {
        EnableGroupVisitor reapply;
        node_->accept(reapply);
    }
    lod_level_ = lvl;
}

std::vector<float> PlainOsgNode::getLodDists() const
{
    OMBREL_ASSERT(node_->getUserData());
    const auto* user_data = dynamic_cast<const RootNodeUserData*>(node_->getUserData());
    return user_data ? user_data->lod_dists_ : std::vector<float>(NUM_LOD_LVLS, 0.0f);
}

void PlainOsgNode::setLodDists(const std::vector<float>& dists)
{
    OMBREL_ASSERT(node_->getUserData());
    if (auto* user_data = dynamic_cast<RootNodeUserData*>(node_->getUserData()))
        user_data->lod_dists_ = dists;
}

void PlainOsgNode::setTransform(const Matrix& transform) { node_->setMatrix(toOsgMatrix(transform)); }

void PlainOsgNode::addToScene()
{
    SceneManager::instance().insertNode(node_.get());
    LodUpdater::instance().addNode(this);
}

void PlainOsgNode::removeFromScene()
{
    // Through the node's own parents, however often it hangs in each: a
    // search of the whole scene for every node made the end of a game, which
    // removes all objects at once, take time in the square of their number
    // (seconds with a few thousand objects).
    while (node_->getNumParents() > 0)
        node_->getParent(0)->removeChild(node_.get());
    LodUpdater::instance().removeNode(this);
}

Vector PlainOsgNode::getPosition() const
{
    const osg::Vec3d t = node_->getMatrix().getTrans();
    return Vector(static_cast<float>(t.x()), static_cast<float>(t.y()), static_cast<float>(t.z()));
}

void PlainOsgNode::setPosition(const Vector& position)
{
    osg::Matrixd m = node_->getMatrix();
    m.setTrans(position.x_, position.y_, position.z_);
    node_->setMatrix(m);
}

float PlainOsgNode::getRadius() const { return node_->getBound().radius(); }
