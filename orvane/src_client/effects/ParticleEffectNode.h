#pragma once

#include <osg/ref_ptr>
#include <osgParticle/ModularEmitter>
#include <osgParticle/ModularProgram>

#include "effects/EffectNode.h"

// The particles of a spawned effect: its children come in pairs, child 2k
// the emitter and child 2k+1 the program of one particle effect, both bound
// to one particle system that the particle manager updates and draws. In
// every cull traversal it thins its systems' particles with the distance to
// the eye, hands finished systems back to the particle manager and (when
// remove-when-done) drops their pairs; once empty it leaves the scene.
class ParticleEffectNode : public EffectNode
{
public:
    struct EmitterProgram
    {
        osg::ref_ptr<osgParticle::ModularEmitter> emitter_;
        osg::ref_ptr<osgParticle::ModularProgram> program_;
    };

    ParticleEffectNode() = default;
    // Each pair gets a copy of its particle system of its own; emitters of a
    // node whose user data does not match its switch names are disabled.
    // Then the node is reset.
    ParticleEffectNode(const ParticleEffectNode& other,
                       const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    osg::Object* cloneType() const override { return new ParticleEffectNode(); }
    osg::Object* clone(const osg::CopyOp& copyop) const override
    {
        return new ParticleEffectNode(*this, copyop);
    }
    bool isSameKindAs(const osg::Object* obj) const override
    {
        return dynamic_cast<const ParticleEffectNode*>(obj) != nullptr;
    }
    const char* className() const override { return "ParticleEffectNode"; }
    void traverse(osg::NodeVisitor& nv) override;

    // Restarts every emitter, only while the node's switch names all match.
    void reset() override;
    // On: registers the systems and starts endless emitters that were off.
    // Off: stops the emitters. A timed emitter that has run out is not
    // restarted by switching it on; reset does that.
    void setEnabled(bool enabled) override;

    void addEmitterProgram(osgParticle::ModularEmitter* emitter, osgParticle::ModularProgram* program);
    unsigned getNumEmitterPrograms() const;
    EmitterProgram getEmitterProgram(unsigned n) const;
    // Gives every emitter a copy of itself bound to a copy of its system;
    // the programs keep the systems they had.
    void cloneEmitters();

    // What the cull traversal does after the children's, at that distance
    // from the eye (m).
    void cullPass(float eye_distance);

    // The particle thinning at a distance: every n-th particle is drawn.
    static int levelOfDetail(float eye_distance, float lod_scale);
    // Starts an emitter's clock from zero.
    static void restartClock(osgParticle::ParticleProcessor& processor);

protected:
    ~ParticleEffectNode() override;

private:
    // Whether the node carries user data whose name sets all match.
    bool userDataMatches() const;
};
