/*
 * Adapts a particle emitter to the tracer interface; each call locks the weak pointer first, which
 * keeps the emitter alive until the call ends.
 */
#include "visuals/ParticleTracerEmitter.h"

#include <osgParticle/ModularEmitter>
#include <osgParticle/RadialShooter>

ParticleTracerEmitter::ParticleTracerEmitter(osgParticle::ModularEmitter* emitter) : emitter_(emitter) {}

float ParticleTracerEmitter::getMeanSpeed() const
{
    osg::ref_ptr<osgParticle::ModularEmitter> emitter;
    if (!emitter_.lock(emitter))
        return 0.0f;
    const auto* shooter = dynamic_cast<const osgParticle::RadialShooter*>(emitter->getShooter());
    return shooter ? shooter->getInitialSpeedRange().mid() : 0.0f;
}

void ParticleTracerEmitter::setParticleLifetime(float seconds)
{
    osg::ref_ptr<osgParticle::ModularEmitter> emitter;
    // The default template shapes new particles; those already in flight keep their lifetime.
    if (emitter_.lock(emitter) && emitter->getParticleSystem())
        emitter->getParticleSystem()->getDefaultParticleTemplate().setLifeTime(seconds);
}
