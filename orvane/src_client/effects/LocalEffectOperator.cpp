#include "effects/LocalEffectOperator.h"

#include <osgParticle/Particle>
#include <osgParticle/Program>

#include "Assert.h"

LocalEffectOperator::LocalEffectOperator(const LocalEffectOperator&, const osg::CopyOp&)
    : osgParticle::Operator()
{
    OMBREL_ASSERT(false);
}

void LocalEffectOperator::setMotion(const osg::Matrix& previous_world_to_local,
                                    const osg::Matrix& local_to_world)
{
    // Row vectors: world of the last frame -> local -> world of this frame.
    matrix_ = previous_world_to_local * local_to_world;
}

void LocalEffectOperator::beginOperate(osgParticle::Program* program)
{
    // Refreshes the program's pair of world-to-local matrices first, so that
    // the previous one is last frame's.
    program->getWorldToLocalMatrix();
    setMotion(program->getPreviousWorldToLocalMatrix(), program->getLocalToWorldMatrix());
}

void LocalEffectOperator::operate(osgParticle::Particle* particle, double)
{
    particle->setPosition(particle->getPosition() * matrix_);
    particle->setVelocity(osg::Matrix::transform3x3(particle->getVelocity(), matrix_));
}
