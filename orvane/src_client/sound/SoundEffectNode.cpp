/*
 * Switches a group of sound sources together and drops the group from the scene once it is empty.
 * The cull traversal visits the children first and then counts them.
 */
#include "sound/SoundEffectNode.h"

#include <osg/NodeVisitor>

#include "Assert.h"
#include "Log.h"
#include "sound/SoundSource.h"

SoundEffectNode::SoundEffectNode(const SoundEffectNode& other, const osg::CopyOp& copyop)
    : EffectNode(other, copyop), enabled_(other.enabled_)
{}

void SoundEffectNode::traverse(osg::NodeVisitor& nv)
{
    EffectNode::traverse(nv);
    if (nv.getVisitorType() == osg::NodeVisitor::CULL_VISITOR)
        cullPass();
}

void SoundEffectNode::cullPass()
{
    if (getNumChildren() != 0)
        return;
    s_log << Log::debugClass('S') << getName() << " SoundEffectNode suicide\n";
    removeFromScene();
}

void SoundEffectNode::setEnabled(bool enabled)
{
    // Asking for the current state does nothing, so starting ended sounds again has to pass
    // through false, as reset does.
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    for (unsigned i = 0; i < getNumChildren(); ++i)
    {
        auto* source = dynamic_cast<SoundSource*>(getChild(i));
        OMBREL_ASSERT(source);
        if (source)
            source->start(enabled);
    }
}

void SoundEffectNode::reset()
{
    setEnabled(false);
    setEnabled(true);
}

SoundSource* SoundEffectNode::getSoundSource(unsigned n)
{
    // An index past the end and a child of another type both fail the assertion and give null.
    auto* source = n < getNumChildren() ? dynamic_cast<SoundSource*>(getChild(n)) : nullptr;
    OMBREL_ASSERT(source);
    return source;
}
