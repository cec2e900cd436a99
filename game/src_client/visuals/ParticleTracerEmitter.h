#pragma once

#include <osg/observer_ptr>

#include "visuals/WeaponEffects.h"

namespace osgParticle
{
class ModularEmitter;
}

// A tracer emitter of a tank's model as the instant-hit weapons see it: the
// mean shot speed of its radial shooter and the life of its particles, which
// the weapon sets so that the tracers end where the ray hit.
class ParticleTracerEmitter : public WeaponEffects::TracerEmitter
{
public:
    explicit ParticleTracerEmitter(osgParticle::ModularEmitter* emitter);

    // 0 once the emitter is gone or shoots otherwise.
    float getMeanSpeed() const override;
    void setParticleLifetime(float seconds) override;

private:
    // Not owned: the model holds it.
    osg::observer_ptr<osgParticle::ModularEmitter> emitter_;
};
