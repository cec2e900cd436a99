/*
 * Visits children before their parent and, in effect nodes with user data, changes only the
 * emitters that are not yet in the wanted state.
 */
#include "effects/ToggleParticleEffectsVisitor.h"

#include <osgParticle/ModularEmitter>

#include "scene/NodeUserData.h"
#include "effects/ParticleEffectNode.h"

ToggleParticleEffectsVisitor::ToggleParticleEffectsVisitor(bool value)
    : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN), value_(value)
{
    // Nodes hidden by their node mask are visited too, so their emitters are in the right state
    // when they are shown again.
    setNodeMaskOverride(0xffffffff);
}

void ToggleParticleEffectsVisitor::apply(osg::Node& node)
{
    traverse(node);
    auto* effect = dynamic_cast<ParticleEffectNode*>(&node);
    const auto* user_data = effect ? dynamic_cast<const NodeUserData*>(effect->getUserData()) : nullptr;
    if (!user_data)
        return;
    const bool wanted = value_ && user_data->match();
    for (unsigned n = 0; n < effect->getNumEmitterPrograms(); ++n)
    {
        osgParticle::ModularEmitter* emitter = effect->getEmitterProgram(n).emitter_.get();
        // Emitters already running are passed over, which keeps their clocks from being restarted.
        if (!emitter || emitter->getEnabled() == wanted)
            continue;
        emitter->setEnabled(wanted);
        if (wanted)
            ParticleEffectNode::restartClock(*emitter);
    }
}
