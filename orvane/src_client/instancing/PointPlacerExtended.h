#pragma once

#include <osgParticle/PointPlacer>

// A point placer that also turns each new particle by an angle drawn from
// its rotation range (radians, one draw for all three angles).
class PointPlacerExtended : public osgParticle::PointPlacer
{
public:
    PointPlacerExtended() = default;
    PointPlacerExtended(const PointPlacerExtended& copy,
                        const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    META_Object(orvane, PointPlacerExtended);

    void place(osgParticle::Particle* particle) const override;

    void setRotationRange(const osg::Vec3& min, const osg::Vec3& max);
    const osg::Vec3& getRotationMin() const { return rotation_min_; }
    const osg::Vec3& getRotationMax() const { return rotation_max_; }

protected:
    ~PointPlacerExtended() override = default;

    osg::Vec3 rotation_min_{0.0f, 0.0f, 0.0f};
    osg::Vec3 rotation_max_{0.0f, 0.0f, 0.0f};
};
