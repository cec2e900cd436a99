/*
 * Gives copied effect nodes a cleared remove-when-done flag, whatever the source's was, and passes
 * a node to the effect manager's scene for removal, if one is set.
 */
#include "effects/EffectNode.h"

#include "Assert.h"
#include "effects/EffectManager.h"
#include "sound/SoundScene.h"

EffectNode::EffectNode(const EffectNode& other, const osg::CopyOp& copyop)
    : osg::MatrixTransform(other, copyop), remove_when_done_(false)
{}

void EffectNode::removeFromScene()
{
    OMBREL_ASSERT(getNumParents() == 1);
    OMBREL_ASSERT(getNumParents() > 0 && getParent(0)->asGroup());
    if (SoundScene* scene = EffectManager::instance().getScene())
        scene->nodeListPushBack(this);
}
