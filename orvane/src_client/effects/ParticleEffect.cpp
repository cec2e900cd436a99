/*
 * Turns a particle effect xml file into osgParticle objects in two stages. The constructor reads
 * the file through load(), which only fills plain fields; createInstance() then builds from them,
 * without changing them, a new particle system with its drawing state, an emitter that fills it
 * and a program that moves its particles. Within the emitter the counter decides how many
 * particles are born, the placer where, and the shooter how they fly off. Some angles are
 * converted to radians while reading and others while building, so a field's unit depends on where
 * it is converted.
 */
#include "effects/ParticleEffect.h"

#include <tinyxml.h>

#include <osg/BlendFunc>
#include <osg/CullFace>
#include <osg/Depth>
#include <osg/Material>
#include <osg/TexEnv>
#include <osg/Texture2D>
#include <osgParticle/AccelOperator>
#include <osgParticle/ConnectedParticleSystem>
#include <osgParticle/ConstantRateCounter>
#include <osgParticle/FluidFrictionOperator>
#include <osgParticle/ModularEmitter>
#include <osgParticle/ModularProgram>
#include <osgParticle/RadialShooter>
#include <osgParticle/RandomRateCounter>

#include "Assert.h"
#include "Exception.h"
#include "XmlHelpers.h"
#include "effects/AlignWithVelocityVectorOperator.h"
#include "instancing/BoxPlacerExtended.h"
#include "instancing/CircularPlacer.h"
#include "effects/LocalEffectOperator.h"
#include "effects/NearParticleLimiter.h"
#include "instancing/PointPlacerExtended.h"
#include "render/TextureManager.h"
#include "effects/VelocityScaleShooter.h"
#include "effects/VelocityScaleShooterCallback.h"

namespace
{
constexpr const char* FOLDER = "data/particle_effects/";
constexpr const char* TEXTURE_FOLDER = "data/textures/particles/";
// Pi at float precision, held in a double.
constexpr double DEG_TO_RAD = 3.1415927410125732 / 180.0;

// A null parent gives null, and the read helpers below take null for an absent element, so the
// result can be passed to them unchecked.
const TiXmlElement* child(const TiXmlElement* parent, const char* name)
{
    return parent ? parent->FirstChildElement(name) : nullptr;
}

// An absent element leaves both values as they were, so the fields keep their defaults; a present
// one sets both ends.
void readMinMax(const TiXmlElement* element, float& min, float& max)
{
    if (!element)
        return;
    min = getAttributeFloat(element, "min");
    max = getAttributeFloat(element, "max");
}

void readValue(const TiXmlElement* element, float& value)
{
    if (element)
        value = getAttributeFloat(element, "value");
}

void readVector(const TiXmlElement* element, osg::Vec3& v)
{
    if (element)
        v.set(getAttributeFloat(element, "x"), getAttributeFloat(element, "y"),
              getAttributeFloat(element, "z"));
}

// The scale converts units on the way in: with DEG_TO_RAD a min_z of 90 is stored as about 1.5708,
// with 1.0 the numbers are stored as the file gives them.
void readVectorRange(const TiXmlElement* element, osg::Vec3& min, osg::Vec3& max, double scale)
{
    if (!element)
        return;
    min.set(getAttributeFloat(element, "min_x") * scale, getAttributeFloat(element, "min_y") * scale,
            getAttributeFloat(element, "min_z") * scale);
    max.set(getAttributeFloat(element, "max_x") * scale, getAttributeFloat(element, "max_y") * scale,
            getAttributeFloat(element, "max_z") * scale);
}

float radians(float degrees) { return static_cast<float>(degrees * DEG_TO_RAD); }
} // namespace

// The name is kept with its extension, because createInstance() also gives it to the system, the
// emitter and the program.
ParticleEffect::ParticleEffect(const std::string& name) : file_name_(name + ".xml")
{
    load(FOLDER + file_name_);
}

void ParticleEffect::load(const std::string& path)
{
    TiXmlDocument doc;
    const TiXmlElement* root = loadXmlFile(path, doc);
    if (!root || root->ValueStr() != "ParticleEffect")
        throw Exception(path + " is not a valid particle effect xml file.\n");

    if (const TiXmlElement* particle = child(root, "Particle"))
    {
        // Only the path is stored here; createInstance() fetches the texture.
        if (const TiXmlElement* e = child(particle, "Texture"))
            texture_ = TEXTURE_FOLDER + getAttributeString(e, "value");
        if (const TiXmlElement* e = child(particle, "Emissive"))
            emissive_ = getAttributeBool(e, "value");
        if (const TiXmlElement* e = child(particle, "Lighting"))
            lighting_ = getAttributeBool(e, "value");
        // The element's presence alone counts, and no attribute is read: a Connected element with
        // the value "false" still makes a trail. The three operator flags of the Program section
        // work the same way.
        connected_ = child(particle, "Connected") != nullptr;
        readMinMax(child(particle, "SizeRange"), size_min_, size_max_);
        if (const TiXmlElement* e = child(particle, "ColorRange"))
        {
            color_min_.set(getAttributeFloat(e, "min_r"), getAttributeFloat(e, "min_g"),
                           getAttributeFloat(e, "min_b"), getAttributeFloat(e, "min_a"));
            color_max_.set(getAttributeFloat(e, "max_r"), getAttributeFloat(e, "max_g"),
                           getAttributeFloat(e, "max_b"), getAttributeFloat(e, "max_a"));
        }
        readMinMax(child(particle, "AlphaRange"), alpha_min_, alpha_max_);
        readValue(child(particle, "LifeTime"), particle_life_time_);
        readValue(child(particle, "Mass"), mass_);
    }

    if (const TiXmlElement* emitter = child(root, "Emitter"))
    {
        readValue(child(emitter, "LifeTime"), emitter_life_time_);
        readValue(child(emitter, "MovementCompensationRatio"), movement_compensation_ratio_);
        if (const TiXmlElement* counter = child(emitter, "Counter"))
        {
            readMinMax(child(counter, "RandomRateRange"), random_rate_min_, random_rate_max_);
            readValue(child(counter, "ConstantRate"), constant_rate_);
        }
        if (const TiXmlElement* placer = child(emitter, "Placer"))
        {
            // Read one after the other into shared fields: the last present
            // one decides the type.
            const std::pair<const char*, int> kinds[] = {{"CenteredPlacer", PLACER_CENTERED},
                                                         {"BoxedPlacer", PLACER_BOXED},
                                                         {"CircularPlacer", PLACER_CIRCULAR}};
            for (const auto& [element_name, type] : kinds)
            {
                const TiXmlElement* e = child(placer, element_name);
                if (!e)
                    continue;
                // The table's order decides, not the file's. As the fields are shared, what a
                // later placer leaves out stays as an earlier one set it: a CircularPlacer without
                // a Center keeps the centre read from a CenteredPlacer.
                placer_type_ = type;
                readVector(child(e, "Center"), center_);
                // The element name is matched letter by letter; under another spelling in the file
                // the range is skipped without a message. The angles are in degrees in the file
                // and in radians in the fields.
                readVectorRange(child(e, "InitalRotationRange"), rotation_min_, rotation_max_, DEG_TO_RAD);
                if (type == PLACER_BOXED)
                {
                    readMinMax(child(e, "RangeX"), range_x_min_, range_x_max_);
                    readMinMax(child(e, "RangeY"), range_y_min_, range_y_max_);
                    readMinMax(child(e, "RangeZ"), range_z_min_, range_z_max_);
                }
                else if (type == PLACER_CIRCULAR)
                {
                    readMinMax(child(e, "Radius"), radius_min_, radius_max_);
                    readVector(child(e, "RotationAxis"), rotation_axis_);
                    // Passed on to the placer as the file gives it, unlike the offset angle, which
                    // is converted from degrees.
                    readValue(child(e, "RotationSpeed"), rotation_speed_);
                    if (const TiXmlElement* offset = child(e, "RotationOffsetAngle"))
                        rotation_offset_ = radians(getAttributeFloat(offset, "value"));
                }
            }
        }
        if (const TiXmlElement* shooter = child(emitter, "Shooter"))
        {
            readMinMax(child(shooter, "InitialSpeedRange"), speed_min_, speed_max_);
            readVectorRange(child(shooter, "RotationalSpeedRange"), rotational_speed_min_,
                            rotational_speed_max_, 1.0);
            // Theta and phi stay in degrees in the fields; createInstance() adds 90 to them before
            // it converts them.
            readMinMax(child(shooter, "ThetaRange"), theta_min_, theta_max_);
            readMinMax(child(shooter, "PhiRange"), phi_min_, phi_max_);
            // Read by hand because the attribute is called "factor", not "value". A factor of 0
            // selects the plain radial shooter in createInstance().
            if (const TiXmlElement* e = child(shooter, "VelocityScale"))
                velocity_scale_ = getAttributeFloat(e, "factor");
        }
    }

    if (const TiXmlElement* program = child(root, "Program"))
    {
        readVector(child(program, "AccelerationOperator"), acceleration_);
        align_with_velocity_ = child(program, "AlignWithVelocityVectorOperator") != nullptr;
        local_effect_ = child(program, "LocalEffectOperator") != nullptr;
        air_friction_ = child(program, "AirFrictionOperator") != nullptr;
    }
}

// Builds a new set of objects on each call, so instances share no particles. The system is not
// part of the result: the emitter and the program both hold a reference to it, which keeps it
// alive, and the caller reaches it through them. Nothing is in the scene yet.
ParticleEffect::Instance ParticleEffect::createInstance() const
{
    osg::ref_ptr<osg::StateSet> state = new osg::StateSet;
    osg::ref_ptr<osgParticle::ParticleSystem> system;
    if (connected_)
    {
        osg::ref_ptr<osgParticle::ConnectedParticleSystem> trail = new osgParticle::ConnectedParticleSystem;
        // With 0 the strip runs through each particle; a higher number would let OSG leave out
        // some in between to save vertices.
        trail->setMaxNumberOfParticlesToSkip(0);
        // A strip can turn either side to the viewer, so neither may be culled. It is tested
        // against the scene's depth but writes none, so that its own overlapping parts do not hide
        // each other.
        state->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
        state->setAttributeAndModes(new osg::Depth(osg::Depth::LESS, 0.0, 1.0, false));
        system = trail;
    }
    else
    {
        system = new osgParticle::ParticleSystem;
        // Trails are left as they are: one strip along particles that stay
        // small.
        static const osg::ref_ptr<NearParticleLimiter> near_limiter = new NearParticleLimiter;
        // One limiter can serve all these systems because it holds no state. The static pointer
        // keeps a reference, so it survives the deletion of the systems that use it.
        system->setCullCallback(near_limiter.get());
    }
    system->setName(file_name_);

    if (!texture_.empty())
    {
        osg::Texture2D* texture = TextureManager::instance().getResource(texture_, true)->getOsgTexture();
        // A linear minifying filter samples the image itself, without mipmaps. Mirrored wrapping
        // folds coordinates outside 0 to 1 back into the image instead of jumping to its other
        // edge.
        texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
        texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
        texture->setWrap(osg::Texture::WRAP_S, osg::Texture::MIRROR);
        texture->setWrap(osg::Texture::WRAP_T, osg::Texture::MIRROR);
        state->setTextureAttributeAndModes(0, texture, osg::StateAttribute::ON);
        // Each texel is multiplied by the particle's colour, which is how the colour and alpha
        // ranges tint and fade a textured particle.
        state->setTextureAttribute(0, new osg::TexEnv(osg::TexEnv::MODULATE));
    }

    state->setMode(GL_LIGHTING, lighting_ ? osg::StateAttribute::ON : osg::StateAttribute::OFF);
    // Blending needs what lies behind to be drawn already: this bin is drawn after the opaque one,
    // sorted from back to front.
    state->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);

    osg::ref_ptr<osg::Material> material = new osg::Material;
    material->setSpecular(osg::Material::FRONT, osg::Vec4(0.0f, 0.0f, 0.0f, 1.0f));
    material->setEmission(osg::Material::FRONT, osg::Vec4(0.0f, 0.0f, 0.0f, 1.0f));
    // Lit particles feed their own colour into the material's ambient and diffuse parts; without
    // that the ranges would not show under lighting. Unlit ones are drawn in their colour
    // directly.
    material->setColorMode(lighting_ ? osg::Material::AMBIENT_AND_DIFFUSE : osg::Material::OFF);
    state->setAttributeAndModes(material.get(), osg::StateAttribute::ON);

    // Emissive particles add their light; the others cover what is behind.
    state->setAttributeAndModes(
        new osg::BlendFunc(
            osg::BlendFunc::SRC_ALPHA, emissive_ ? osg::BlendFunc::ONE : osg::BlendFunc::ONE_MINUS_SRC_ALPHA,
            osg::BlendFunc::SRC_ALPHA, emissive_ ? osg::BlendFunc::ONE : osg::BlendFunc::ONE_MINUS_SRC_ALPHA),
        osg::StateAttribute::ON);
    system->setStateSet(state.get());
    // Particles go on moving and ageing while out of view. Frozen, a short burst would resume
    // where it stopped once the camera turned back to it.
    system->setFreezeOnCull(false);

    osgParticle::Particle& templ = system->getDefaultParticleTemplate();
    // NearParticleLimiter reads this range back from the template as the full size. For a share of
    // 0.5 and a vertical scale of 2, its limit is 0.5 * 2 * 10 / 2 = 5 at a distance of 10, so a
    // particle that has grown to 8 is cut to 5; at 16 the limit is 8 and it keeps its size.
    templ.setSizeRange(osgParticle::rangef(size_min_, size_max_));
    // OSG runs from a range's minimum at birth to its maximum at the end of life, so the minimum
    // may be the larger: alpha from 1 to 0 fades out, and with a life time of 4 it is 0.5 after 2
    // seconds.
    templ.setAlphaRange(osgParticle::rangef(alpha_min_, alpha_max_));
    templ.setColorRange(osgParticle::rangev4(color_min_, color_max_));
    // A life time of 0 means that the particle never dies of age; NearParticleLimiter leaves such
    // particles at their full size range.
    templ.setLifeTime(particle_life_time_);
    // Sets the inverse mass as well.
    templ.setMass(mass_);

    osg::ref_ptr<osgParticle::ModularEmitter> emitter = new osgParticle::ModularEmitter;
    emitter->setName(file_name_);
    emitter->setParticleSystem(system.get());
    // Adds particles according to how far the emitter has moved, so that a fast one leaves fewer
    // gaps; 0 adds none.
    emitter->setNumParticlesToCreateMovementCompensationRatio(movement_compensation_ratio_);
    // An emitter life time of 0 stands for an emitter that never stops by itself.
    if (emitter_life_time_ != 0.0f)
    {
        emitter->setEndless(false);
        emitter->setLifeTime(emitter_life_time_);
    }
    else
        emitter->setEndless(true);

    // The random range wins over the constant rate as soon as one end is not 0: 0 to 20 is random,
    // while 0 to 0 falls back to the constant rate.
    if (random_rate_min_ != 0.0f || random_rate_max_ != 0.0f)
    {
        osg::ref_ptr<osgParticle::RandomRateCounter> counter = new osgParticle::RandomRateCounter;
        counter->setRateRange(random_rate_min_, random_rate_max_);
        emitter->setCounter(counter.get());
    }
    else
    {
        osg::ref_ptr<osgParticle::ConstantRateCounter> counter = new osgParticle::ConstantRateCounter;
        counter->setNumberOfParticlesPerSecondToCreate(constant_rate_);
        emitter->setCounter(counter.get());
    }

    switch (placer_type_)
    {
    case PLACER_CENTERED:
    {
        osg::ref_ptr<PointPlacerExtended> placer = new PointPlacerExtended;
        placer->setCenter(center_);
        placer->setRotationRange(rotation_min_, rotation_max_);
        emitter->setPlacer(placer.get());
        break;
    }
    case PLACER_BOXED:
    {
        osg::ref_ptr<BoxPlacerExtended> placer = new BoxPlacerExtended;
        placer->setCenter(center_);
        placer->setXRange(range_x_min_, range_x_max_);
        placer->setYRange(range_y_min_, range_y_max_);
        placer->setZRange(range_z_min_, range_z_max_);
        placer->setRotationRange(rotation_min_, rotation_max_);
        emitter->setPlacer(placer.get());
        break;
    }
    case PLACER_CIRCULAR:
    {
        // Unlike the other two, this placer needs the emitter itself, whose update callback turns
        // the emission point. The velocity scale below wants that same callback slot.
        osg::ref_ptr<CircularPlacer> placer = new CircularPlacer(emitter.get());
        placer->setCenter(center_);
        placer->setRotationRange(rotation_min_, rotation_max_);
        placer->setRadiusRange(radius_min_, radius_max_);
        placer->setAxis(rotation_axis_);
        placer->setRotationSpeed(rotation_speed_);
        placer->setStartAngle(rotation_offset_);
        emitter->setPlacer(placer.get());
        break;
    }
    // Without a placer in the file the emitter keeps the point placer that OSG gives it.
    default:
        break;
    }

    osg::ref_ptr<osgParticle::RadialShooter> shooter;
    if (velocity_scale_ == 0.0f)
        shooter = new osgParticle::RadialShooter;
    else
    {
        osg::ref_ptr<VelocityScaleShooter> scaled = new VelocityScaleShooter(velocity_scale_);
        // A circular placer's updater is replaced here, and its emission
        // point stops turning: the files never combine the two.
        OMBREL_ASSERT(emitter->getUpdateCallback() == nullptr);
        // The callback is tied to this shooter object, so the emitter must be given the same one
        // below and not a copy.
        emitter->setUpdateCallback(new VelocityScaleShooterCallback(scaled.get()));
        shooter = scaled;
    }
    // Theta 0 shoots along +y, the axis an oriented spawn turns onto its
    // direction.
    shooter->setThetaRange(static_cast<float>((theta_min_ + 90.0) * DEG_TO_RAD),
                           static_cast<float>((theta_max_ + 90.0) * DEG_TO_RAD));
    // OSG measures theta from +z and phi from +x towards +y. Angles of 0 and 0 in the file become
    // 90 and 90, which gives (sin 90 * cos 90, sin 90 * sin 90, cos 90) = (0, 1, 0). From there a
    // phi of -90 shoots along +x, and a theta of -90 along +z.
    shooter->setPhiRange(static_cast<float>((phi_min_ + 90.0) * DEG_TO_RAD),
                         static_cast<float>((phi_max_ + 90.0) * DEG_TO_RAD));
    shooter->setInitialSpeedRange(speed_min_, speed_max_);
    shooter->setInitialRotationalSpeedRange(rotational_speed_min_, rotational_speed_max_);
    emitter->setShooter(shooter.get());

    osg::ref_ptr<osgParticle::ModularProgram> program = new osgParticle::ModularProgram;
    program->setName(file_name_);
    program->setParticleSystem(system.get());
    // The program works in world axes, so the acceleration keeps its direction however the effect
    // is turned. The emitter stays in its default relative frame, so places and directions of
    // birth follow the node.
    program->setReferenceFrame(osgParticle::ParticleProcessor::ABSOLUTE_RF);
    osg::ref_ptr<osgParticle::AccelOperator> accel = new osgParticle::AccelOperator;
    accel->setAcceleration(acceleration_);
    // Operators run in the order they are added, so those below see the velocity that this frame's
    // acceleration has already changed.
    program->addOperator(accel.get());
    if (align_with_velocity_)
        program->addOperator(new AlignWithVelocityVectorOperator);
    // Without it, particles stay behind in the world when the node moves. With it, a node that
    // moved by 3 along x since the last frame takes a particle from (10, 0, 0) to (13, 0, 0).
    if (local_effect_)
        program->addOperator(new LocalEffectOperator);
    if (air_friction_)
    {
        osg::ref_ptr<osgParticle::FluidFrictionOperator> friction = new osgParticle::FluidFrictionOperator;
        // This is where the mass counts: the drag is divided by it, so heavier particles slow down
        // less, while the acceleration ignores it.
        friction->setFluidToAir();
        program->addOperator(friction.get());
    }
    return Instance(emitter, program);
}
