/*
 * Takes the emitter and program pairs of an effect from start to removal. reset and setEnabled
 * start emitters and register their systems with the particle manager; from then on each cull pass
 * sets the thinning and hands back systems that can bring no more particles. Handing back only
 * marks a system there, so a later reset or setEnabled can still call it off. Pairs are found by
 * position alone, so children must be added and removed two at a time.
 */
#include "effects/ParticleEffectNode.h"

#include <algorithm>
#include <cmath>

#include <osgParticle/ConnectedParticleSystem>
#include <osgParticle/ModularEmitter>
#include <osgParticle/ModularProgram>
#include <osgUtil/CullVisitor>

#include "Assert.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "scene/NodeUserData.h"
#include "effects/LiveSetting.h"
#include "effects/ParticleManager.h"

namespace
{
float particleLodScale()
{
    static LiveSetting scale("client.graphics.particle_lod_scale",
                             "Particles are not thinned with distance.");
    return scale.get();
}
} // namespace

ParticleEffectNode::ParticleEffectNode(const ParticleEffectNode& other, const osg::CopyOp& copyop)
    : EffectNode(other, copyop)
{
    const bool match = userDataMatches();
    // Testing i + 1 leaves out a last child without a partner and copes with no children at all:
    // with 5 children, i takes 0 and 2.
    for (unsigned i = 0; i + 1 < getNumChildren(); i += 2)
    {
        auto* emitter = dynamic_cast<osgParticle::ModularEmitter*>(getChild(i));
        auto* program = dynamic_cast<osgParticle::ModularProgram*>(getChild(i + 1));
        OMBREL_ASSERT(emitter);
        OMBREL_ASSERT(program);
        if (!emitter || !program || !emitter->getParticleSystem())
            continue;
        // Both partners are bound to the same new system: the emitter puts particles into it and
        // the program moves them.
        osg::ref_ptr<osgParticle::ParticleSystem> system =
            new osgParticle::ParticleSystem(*emitter->getParticleSystem(), osg::CopyOp::SHALLOW_COPY);
        emitter->setParticleSystem(system.get());
        program->setParticleSystem(system.get());
        if (!match)
            emitter->setEnabled(false);
    }
    // Does nothing when the user data does not match, so the emitters disabled above stay off.
    reset();
}

ParticleEffectNode::~ParticleEffectNode()
{
    // At exit the particle manager may already be gone; its systems with it.
    try
    {
        ParticleManager& manager = ParticleManager::instance();
        for (unsigned i = 0; i + 1 < getNumChildren(); i += 2)
        {
            auto* emitter = dynamic_cast<osgParticle::ModularEmitter*>(getChild(i));
            OMBREL_ASSERT(emitter);
            // The manager keeps its own reference, so particles still alive can fade out after
            // this node is gone.
            if (emitter)
                manager.deactivate(emitter->getParticleSystem());
        }
    }
    catch (std::logic_error&)
    {}
}

// The order of the two calls puts the emitter at the even index. Nothing is registered here; reset
// or setEnabled does that.
void ParticleEffectNode::addEmitterProgram(osgParticle::ModularEmitter* emitter,
                                           osgParticle::ModularProgram* program)
{
    addChild(emitter);
    addChild(program);
}

unsigned ParticleEffectNode::getNumEmitterPrograms() const
{
    OMBREL_ASSERT(!(getNumChildren() & 1));
    return getNumChildren() / 2;
}

ParticleEffectNode::EmitterProgram ParticleEffectNode::getEmitterProgram(unsigned n) const
{
    OMBREL_ASSERT(getNumChildren() / 2 > n);
    EmitterProgram ret;
    // Where execution goes on past the assertion, a bad index gives a pair of null pointers, which
    // the callers here skip by testing emitter_.
    if (getNumChildren() / 2 <= n)
        return ret;
    ret.emitter_ = dynamic_cast<osgParticle::ModularEmitter*>(const_cast<osg::Node*>(getChild(2 * n)));
    ret.program_ = dynamic_cast<osgParticle::ModularProgram*>(const_cast<osg::Node*>(getChild(2 * n + 1)));
    OMBREL_ASSERT(ret.emitter_.get() && ret.program_.get());
    return ret;
}

void ParticleEffectNode::cloneEmitters()
{
    for (unsigned n = 0; n < getNumEmitterPrograms(); ++n)
    {
        EmitterProgram pair = getEmitterProgram(n);
        if (!pair.emitter_)
            continue;
        // The default CopyOp is shallow, so the copy shares the old system until it is given its
        // own below.
        osg::ref_ptr<osgParticle::ModularEmitter> copy =
            static_cast<osgParticle::ModularEmitter*>(pair.emitter_->clone(osg::CopyOp()));
        if (osgParticle::ParticleSystem* system = pair.emitter_->getParticleSystem())
            copy->setParticleSystem(static_cast<osgParticle::ParticleSystem*>(system->clone(osg::CopyOp())));
        setChild(2 * n, copy.get());
    }
}

int ParticleEffectNode::levelOfDetail(float eye_distance, float lod_scale)
{
    // A distance of 50 with a scale of 0.05 gives 2.5, cut to 2, plus 1: every third particle. At
    // distance 0 the result is 1, which draws them all, and a negative product is held at 1 too.
    return std::max(1, static_cast<int>(eye_distance * lod_scale) + 1);
}

void ParticleEffectNode::restartClock(osgParticle::ParticleProcessor& processor)
{
    // Enabling sets the processor's own time to zero; its frame reference
    // is kept, so the first frame after counts from the previous one.
    processor.setEnabled(true);
    processor.setCurrentTime(0.0);
}

bool ParticleEffectNode::userDataMatches() const
{
    // A node without user data counts as not matching, so reset leaves it alone and its systems
    // have to be registered another way, such as by ParticleManager::instantiate.
    const auto* user_data = dynamic_cast<const NodeUserData*>(getUserData());
    return user_data && user_data->match();
}

void ParticleEffectNode::reset()
{
    if (!userDataMatches())
        return;
    ParticleManager& manager = ParticleManager::instance();
    for (unsigned n = 0; n < getNumEmitterPrograms(); ++n)
    {
        EmitterProgram pair = getEmitterProgram(n);
        if (!pair.emitter_)
            continue;
        // Timed emitters start again here too, even after running out. Particles still alive are
        // kept.
        restartClock(*pair.emitter_);
        manager.activate(pair.emitter_->getParticleSystem());
    }
}

void ParticleEffectNode::setEnabled(bool enabled)
{
    ParticleManager& manager = ParticleManager::instance();
    for (unsigned n = 0; n < getNumEmitterPrograms(); ++n)
    {
        EmitterProgram pair = getEmitterProgram(n);
        if (!pair.emitter_)
            continue;
        if (enabled)
            manager.activate(pair.emitter_->getParticleSystem());
        if (pair.emitter_->isEndless())
        {
            // Only a change is acted on, because enabling an emitter that already runs would set
            // its clock back to zero.
            if (pair.emitter_->getEnabled() != enabled)
            {
                pair.emitter_->setEnabled(enabled);
                if (enabled)
                    restartClock(*pair.emitter_);
            }
        }
        else if (!enabled)
            pair.emitter_->setEnabled(false);
    }
}

void ParticleEffectNode::traverse(osg::NodeVisitor& nv)
{
    EffectNode::traverse(nv);
    if (nv.getVisitorType() != osg::NodeVisitor::CULL_VISITOR)
        return;
    // A cull visitor of another class gives distance 0, so nothing is thinned.
    auto* cull = dynamic_cast<osgUtil::CullVisitor*>(&nv);
    // Inside the node's own traversal the eye is given in its local frame.
    cullPass(cull ? cull->getDistanceToEyePoint(osg::Vec3(0.0f, 0.0f, 0.0f), false) : 0.0f);
}

void ParticleEffectNode::cullPass(float eye_distance)
{
    const int lod = levelOfDetail(eye_distance, particleLodScale());
    ParticleManager& manager = ParticleManager::instance();
    unsigned n = 0;
    // n moves on only when a pair stays; after a removal the next pair has slid into place n.
    while (n < getNumEmitterPrograms())
    {
        EmitterProgram pair = getEmitterProgram(n);
        osgParticle::ParticleSystem* system = pair.emitter_ ? pair.emitter_->getParticleSystem() : nullptr;
        if (!system)
        {
            ++n;
            continue;
        }
        // Trails are never thinned: their particles are joined into one strip.
        if (!dynamic_cast<osgParticle::ConnectedParticleSystem*>(system))
            system->setLevelOfDetail(lod);
        const osgParticle::ModularEmitter& emitter = *pair.emitter_;
        // With start 0 and life time 2 the emitter still runs at 1.9 and has run out at 2.0.
        const bool ran_out = !emitter.isEndless() &&
                             !(emitter.getStartTime() + emitter.getLifeTime() > emitter.getCurrentTime());
        // Having no live particles is not enough, since an emitter that still runs may shoot
        // again. The clock is tested as well because a timed emitter can run out while still
        // enabled.
        const bool finished = system->areAllParticlesDead() && (!emitter.getEnabled() || ran_out);
        if (!finished)
        {
            ++n;
            continue;
        }
        manager.deactivate(system);
        // The pair is kept so that reset can start it again; handing its system back in every
        // later pass does no harm.
        if (!remove_when_done_)
        {
            ++n;
            continue;
        }
        // With three pairs and n = 1, children 2 and 3 go and the third pair becomes pair 1.
        const bool removed = removeChildren(2 * n, 2);
        OMBREL_ASSERT(removed);
    }
    if (getNumChildren() == 0)
        removeFromScene();
}
