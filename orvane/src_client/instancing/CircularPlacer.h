#pragma once

#include <osg/observer_ptr>

#include "instancing/PointPlacerExtended.h"

namespace osg
{
class Node;
}

// Emits from a point that turns on a circle about an axis through the centre:
// at angle speed x time + offset, at a radius drawn per particle so that the
// particles spread evenly over the ring's area. All particles of one frame
// share the angle; the time is the frame stamp's, set by the placer's updater
// on the emitter. The particle's angle is left alone.
class CircularPlacer : public PointPlacerExtended
{
public:
    // The form cloneType makes: everything zero, no emitter.
    CircularPlacer();
    // Radius (1, 1), speed 1, offset 0, axis (0, 1, 0); installs its updater
    // on the emitter (nested behind an update callback it already has).
    explicit CircularPlacer(osg::Node* emitter);
    // Copies every field and installs an updater of its own on the same
    // emitter.
    CircularPlacer(const CircularPlacer& copy, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    osg::Object* cloneType() const override { return new CircularPlacer(); }
    osg::Object* clone(const osg::CopyOp& copyop) const override { return new CircularPlacer(*this, copyop); }
    bool isSameKindAs(const osg::Object* obj) const override
    {
        return dynamic_cast<const CircularPlacer*>(obj) != nullptr;
    }
    const char* libraryName() const override { return "orvane"; }
    const char* className() const override { return "CircularPlacer"; }

    void place(osgParticle::Particle* particle) const override;

    void setRadiusRange(float min, float max);
    void setAxis(const osg::Vec3& axis) { axis_ = axis; }
    // Radians per second.
    void setRotationSpeed(float speed) { rotation_speed_ = speed; }
    // Radians at time 0.
    void setStartAngle(float angle) { rotation_offset_ = angle; }
    // Seconds of simulation time.
    void setTime(double time) { time_ = time; }

    float getRadiusMin() const { return radius_min_; }
    float getRadiusMax() const { return radius_max_; }
    const osg::Vec3& getAxis() const { return axis_; }
    float getRotationSpeed() const { return rotation_speed_; }
    float getStartAngle() const { return rotation_offset_; }
    double getTime() const { return time_; }
    osg::Node* getEmitter() const { return emitter_.get(); }

protected:
    ~CircularPlacer() override = default;

private:
    void installUpdater();

    float radius_min_ = 0.0f;
    float radius_max_ = 0.0f;
    float rotation_speed_ = 0.0f;
    float rotation_offset_ = 0.0f;
    osg::Vec3 axis_{0.0f, 0.0f, 0.0f};
    // Not owned: the emitter owns the placer.
    osg::observer_ptr<osg::Node> emitter_;
    double time_ = 0.0;
};
