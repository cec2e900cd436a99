/*
 * Computes the angles that lay a particle's quad along its velocity. operate takes velocity and
 * position from the world into the camera's frame, and alignedAngles builds an orientation from
 * them and reads its Euler angles.
 */
#include "effects/AlignWithVelocityVectorOperator.h"

#include <osgParticle/Particle>

#include "Assert.h"
#include "Matrix.h"
#include "scene/SceneManager.h"

namespace
{
Vector toVector(const osg::Vec3& v) { return Vector(v.x(), v.y(), v.z()); }
} // namespace

AlignWithVelocityVectorOperator::AlignWithVelocityVectorOperator(const AlignWithVelocityVectorOperator&,
                                                                 const osg::CopyOp&)
    : osgParticle::Operator()
{
    OMBREL_ASSERT(false);
}

osg::Vec3 AlignWithVelocityVectorOperator::alignedAngles(const osg::Vec3& velocity_in_camera,
                                                         const osg::Vec3& position_in_camera)
{
    Matrix m;
    // The camera sits at the origin of this frame, so the negated position points from the
    // particle to the camera.
    m.loadOrientation(toVector(velocity_in_camera), -toVector(position_in_camera));
    // The quad's long side is its y axis: swap x and y and keep the frame
    // right-handed.
    const Vector x = m.getX();
    // Both axes are copied before setX overwrites one. Negating x makes this a quarter turn; a
    // plain swap would mirror the frame.
    const Vector y = m.getY();
    m.setX(y);
    m.setY(-x);
    float a = 0.0f, b = 0.0f, c = 0.0f;
    m.getEulerAngles(a, b, c);
    return osg::Vec3(a, b, c);
}

void AlignWithVelocityVectorOperator::operate(osgParticle::Particle* particle, double)
{
    const osg::Vec3& v = particle->getVelocity();
    // A velocity near zero has no usable direction to align with.
    if (v.length() < 1e-4f)
        return;
    const Matrix& camera = SceneManager::instance().getCamera().getTransform();
    // The velocity is a direction and is transformed as a vector; the position is transformed as a
    // point, so the camera's place counts.
    const Vector vc = camera.inverseTransformVector(toVector(v));
    const Vector pc = camera.inverseTransformPoint(toVector(particle->getPosition()));
    particle->setAngle(alignedAngles(osg::Vec3(vc.x_, vc.y_, vc.z_), osg::Vec3(pc.x_, pc.y_, pc.z_)));
}
