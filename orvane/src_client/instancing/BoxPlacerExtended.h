#pragma once

#include <osgParticle/BoxPlacer>

// A box placer that also turns each new particle by an angle drawn from its
// rotation range (radians, one draw for all three angles).
class BoxPlacerExtended : public osgParticle::BoxPlacer
{
public:
    BoxPlacerExtended() = default;
    BoxPlacerExtended(const BoxPlacerExtended& copy, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    META_Object(orvane, BoxPlacerExtended);

    void place(osgParticle::Particle* particle) const override;

    void setRotationRange(const osg::Vec3& min, const osg::Vec3& max);
    const osg::Vec3& getRotationMin() const { return rotation_min_; }
    const osg::Vec3& getRotationMax() const { return rotation_max_; }

protected:
    ~BoxPlacerExtended() override = default;

private:
    osg::Vec3 rotation_min_{0.0f, 0.0f, 0.0f};
    osg::Vec3 rotation_max_{0.0f, 0.0f, 0.0f};
};
