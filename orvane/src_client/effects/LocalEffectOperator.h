#pragma once

#include <osg/Matrix>
#include <osgParticle/Operator>

// Carries the particles of a world-space program along with the effect
// node: each frame every particle moves (and its velocity turns) by the
// node's motion since the previous frame.
class LocalEffectOperator : public osgParticle::Operator
{
public:
    LocalEffectOperator() = default;
    // Not supported: fails an assertion and gives the default object.
    LocalEffectOperator(const LocalEffectOperator& copy,
                        const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    META_Object(orvane, LocalEffectOperator);

    void beginOperate(osgParticle::Program* program) override;
    void operate(osgParticle::Particle* particle, double dt) override;

    const osg::Matrix& getMatrix() const { return matrix_; }
    // The motion of the previous frame's world-to-local and this frame's
    // local-to-world transform.
    void setMotion(const osg::Matrix& previous_world_to_local, const osg::Matrix& local_to_world);

protected:
    ~LocalEffectOperator() override = default;

private:
    osg::Matrix matrix_;
};
