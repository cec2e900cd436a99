#pragma once

#include <string>
#include <utility>

#include <osg/Vec3>
#include <osg/Vec4>
#include <osg/ref_ptr>
#include <osgParticle/ModularEmitter>
#include <osgParticle/ModularProgram>

// The description of one particle effect, read once from
// "data/particle_effects/" + name + ".xml", and the builder of fresh particle
// systems from it: each instance is a new particle system with its render
// state and particle template, a modular emitter (counter, placer, shooter)
// and a world-space modular program (operators). Only the texture is shared,
// through the texture manager. Immutable after loading; owned by the
// particle manager.
class ParticleEffect
{
public:
    enum PlacerType
    {
        PLACER_NONE = 0,
        PLACER_CENTERED = 1,
        PLACER_BOXED = 2,
        PLACER_CIRCULAR = 3
    };

    using Instance =
        std::pair<osg::ref_ptr<osgParticle::ModularEmitter>, osg::ref_ptr<osgParticle::ModularProgram>>;

    // Throws Exception when the file cannot be read or is no particle effect.
    explicit ParticleEffect(const std::string& name);
    virtual ~ParticleEffect() = default;

    // A new, unattached emitter and program bound to a new particle system
    // that nobody updates or draws yet. Throws Exception when the texture
    // cannot be loaded.
    Instance createInstance() const;

    const std::string& getFileName() const { return file_name_; }

    // Particle block.
    std::string texture_;
    bool emissive_ = false;
    bool lighting_ = false;
    bool connected_ = false;
    float size_min_ = 0.0f, size_max_ = 0.0f;
    osg::Vec4 color_min_{0.0f, 0.0f, 0.0f, 0.0f};
    osg::Vec4 color_max_{0.0f, 0.0f, 0.0f, 0.0f};
    float alpha_min_ = 0.0f, alpha_max_ = 0.0f;
    float particle_life_time_ = 0.0f;
    float mass_ = 0.0f;

    // Emitter block; a life time of 0 is an endless emitter.
    float emitter_life_time_ = 0.0f;
    float movement_compensation_ratio_ = 0.0f;
    float random_rate_min_ = 0.0f, random_rate_max_ = 0.0f;
    float constant_rate_ = 0.0f;
    int placer_type_ = PLACER_NONE;
    osg::Vec3 center_{0.0f, 0.0f, 0.0f};
    // Radians.
    osg::Vec3 rotation_min_{0.0f, 0.0f, 0.0f};
    osg::Vec3 rotation_max_{0.0f, 0.0f, 0.0f};
    float range_x_min_ = 0.0f, range_x_max_ = 0.0f;
    float range_y_min_ = 0.0f, range_y_max_ = 0.0f;
    float range_z_min_ = 0.0f, range_z_max_ = 0.0f;
    float radius_min_ = 1.0f, radius_max_ = 1.0f;
    osg::Vec3 rotation_axis_{0.0f, 1.0f, 0.0f};
    float rotation_speed_ = 1.0f;
    // Radians.
    float rotation_offset_ = 0.0f;
    float speed_min_ = 0.0f, speed_max_ = 0.0f;
    osg::Vec3 rotational_speed_min_{0.0f, 0.0f, 0.0f};
    osg::Vec3 rotational_speed_max_{0.0f, 0.0f, 0.0f};
    // Degrees, as in the file.
    float theta_min_ = 0.0f, theta_max_ = 0.0f;
    float phi_min_ = 0.0f, phi_max_ = 0.0f;
    float velocity_scale_ = 0.0f;

    // Program block.
    osg::Vec3 acceleration_{0.0f, 0.0f, 0.0f};
    bool align_with_velocity_ = false;
    bool local_effect_ = false;
    bool air_friction_ = false;

private:
    void load(const std::string& path);

    std::string file_name_;
};
