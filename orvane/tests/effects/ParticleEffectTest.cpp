/*
 * Writes small particle effect XML files into a temporary data folder, loads them and checks the
 * OSG objects that come out. Each body goes through build, which parses the file in the
 * ParticleEffect constructor and then asks for an instance: an emitter paired with the program
 * that moves its particles. The tests cast the counter, placer, shooter and operators to concrete
 * classes, since the choice of class is itself part of what the file decides. Angles and rotation
 * ranges are degrees in the file and radians in the built objects.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <osg/BlendFunc>
#include <osgParticle/AccelOperator>
#include <osgParticle/ConnectedParticleSystem>
#include <osgParticle/ConstantRateCounter>
#include <osgParticle/FluidFrictionOperator>
#include <osgParticle/PointPlacer>
#include <osgParticle/RandomRateCounter>

#include "EffectTestSupport.h"
#include "Exception.h"
#include "ThrownMessage.h"
#include "effects/AlignWithVelocityVectorOperator.h"
#include "instancing/BoxPlacerExtended.h"
#include "instancing/CircularPlacer.h"
#include "effects/LocalEffectOperator.h"
#include "effects/ParticleEffect.h"
#include "effects/VelocityScaleShooter.h"
#include "effects/VelocityScaleShooterCallback.h"

namespace
{
// Pi as a float, the expected value wherever 180 degrees in a file must arrive as radians.
constexpr float PI_F = 3.14159265f;

// The base fixture supplies the temporary working folder, so the relative data paths of the effect
// files resolve inside it and one test's files do not reach the next.
class ParticleEffectTest : public effects_test::EffectsFixture
{
protected:
    // Every call overwrites the same probe.xml, which lets loops try one body after another. The
    // effect itself is gone on return, so the instance has to stand on its own without the
    // ParticleEffect that made it.
    ParticleEffect::Instance build(const std::string& body)
    {
        effects_test::writeParticleEffect("probe", body);
        ParticleEffect effect("probe");
        return effect.createInstance();
    }

    // The direction of a particle shot by the instance's shooter.
    static osg::Vec3 shotDirection(const ParticleEffect::Instance& instance)
    {
        // A bare particle is enough here, because a shooter does nothing but set its velocity.
        // Normalizing takes out the speed of 3 that the shooter text asks for, so the result
        // compares directly with unit vectors.
        osgParticle::Particle p;
        instance.first->getShooter()->shoot(&p);
        osg::Vec3 v = p.getVelocity();
        v.normalize();
        return v;
    }
};

// Builds an emitter whose speed, theta and phi ranges each have equal ends. The shooter draws at
// random within its ranges, so a range of one value makes the shot repeatable. Both angles are in
// degrees.
std::string shooter(float theta, float phi)
{
    return "<Emitter><Shooter><InitialSpeedRange min=\"3\" max=\"3\" />"
           "<ThetaRange min=\"" +
           std::to_string(theta) + "\" max=\"" + std::to_string(theta) + "\" /><PhiRange min=\"" +
           std::to_string(phi) + "\" max=\"" + std::to_string(phi) + "\" /></Shooter></Emitter>";
}

TEST_F(ParticleEffectTest, AFileWithOnlyTheRootGivesAnEndlessSilentEmitterAndAZeroAcceleration)
{
    const ParticleEffect::Instance instance = build("");
    osgParticle::ModularEmitter& emitter = *instance.first;
    EXPECT_TRUE(emitter.isEndless());
    // The endless life and this zero rate belong together: the emitter never finishes, yet creates
    // nothing until a file gives it a rate.
    auto* counter = dynamic_cast<osgParticle::ConstantRateCounter*>(emitter.getCounter());
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->getNumberOfParticlesPerSecondToCreate(), 0.0);
    // No placer of its own: the library's default one stays.
    EXPECT_EQ(std::string(emitter.getPlacer()->className()), "PointPlacer");
    EXPECT_EQ(std::string(emitter.getShooter()->className()), "RadialShooter");
    // The program is not left empty. It holds one acceleration operator, which with a zero vector
    // leaves velocities as they are.
    ASSERT_EQ(instance.second->numOperators(), 1);
    auto* accel = dynamic_cast<osgParticle::AccelOperator*>(instance.second->getOperator(0));
    ASSERT_NE(accel, nullptr);
    EXPECT_EQ(accel->getAcceleration(), osg::Vec3(0, 0, 0));
    // Both halves share one new, plain system named after the file.
    ASSERT_NE(emitter.getParticleSystem(), nullptr);
    // A program applies its operators to its own system only, so with two different systems the
    // emitted particles would never be accelerated or slowed.
    EXPECT_EQ(emitter.getParticleSystem(), instance.second->getParticleSystem());
    EXPECT_EQ(emitter.getParticleSystem()->getName(), "probe.xml");
    EXPECT_EQ(emitter.getName(), "probe.xml");
    // In the absolute frame the operators' vectors are world directions, so gravity keeps pointing
    // down however the effect's node is turned.
    EXPECT_EQ(instance.second->getReferenceFrame(), osgParticle::ParticleProcessor::ABSOLUTE_RF);
    // Freezing on cull would stop the particles' ageing while they are out of view.
    EXPECT_FALSE(emitter.getParticleSystem()->getFreezeOnCull());
}

TEST_F(ParticleEffectTest, ShooterAnglesTurnTheShotFromTheEffectsAxis)
{
    struct Case
    {
        float theta, phi;
        osg::Vec3 direction;
    };
    // The directions fit OSG's radial formula (sin t cos p, sin t sin p, cos t) with 90 degrees
    // added to both angles. Theta 90 and phi 0 become 180 and 90, which gives (0, 0, -1). Theta
    // -90 becomes 0, where the sine is zero and phi no longer matters.
    const Case cases[] = {
        {0, 0, {0, 1, 0}},                          // along the axis an oriented spawn turns
        {-90, -90, {0, 0, 1}},                      // straight up (+z)
        {0, 90, {-1, 0, 0}},   {90, 0, {0, 0, -1}}, // positive theta tilts down toward -z
        {180, 0, {0, -1, 0}},                       // backwards
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("theta " + std::to_string(c.theta) + " phi " + std::to_string(c.phi));
        const osg::Vec3 d = shotDirection(build(shooter(c.theta, c.phi)));
        EXPECT_NEAR(d.x(), c.direction.x(), 1e-4f);
        EXPECT_NEAR(d.y(), c.direction.y(), 1e-4f);
        EXPECT_NEAR(d.z(), c.direction.z(), 1e-4f);
    }
}

TEST_F(ParticleEffectTest, CounterIsRandomOnlyWhenItsRangeIsNotZero)
{
    struct Case
    {
        const char* counter;
        bool random;
        double rate_min, rate_max;
    };
    // A range of 0 to 0 counts as absent, so the constant rate of 7 applies. Any other range wins
    // over the constant rate, even one that starts at zero, such as 0 to 4. For the constant cases
    // both expected rates hold the same number.
    const Case cases[] = {
        {"<RandomRateRange min=\"0\" max=\"0\" /><ConstantRate value=\"7\" />", false, 7, 7},
        {"<RandomRateRange min=\"5\" max=\"10\" /><ConstantRate value=\"7\" />", true, 5, 10},
        {"<RandomRateRange min=\"0\" max=\"4\" />", true, 0, 4},
        {"<ConstantRate value=\"12\" />", false, 12, 12},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.counter);
        const ParticleEffect::Instance instance =
            build(std::string("<Emitter><Counter>") + c.counter + "</Counter></Emitter>");
        if (c.random)
        {
            // Neither counter class derives from the other, so the cast fails if the wrong kind
            // was built.
            auto* counter = dynamic_cast<osgParticle::RandomRateCounter*>(instance.first->getCounter());
            ASSERT_NE(counter, nullptr);
            EXPECT_FLOAT_EQ(counter->getRateRange().minimum, static_cast<float>(c.rate_min));
            EXPECT_FLOAT_EQ(counter->getRateRange().maximum, static_cast<float>(c.rate_max));
        }
        else
        {
            auto* counter = dynamic_cast<osgParticle::ConstantRateCounter*>(instance.first->getCounter());
            ASSERT_NE(counter, nullptr);
            EXPECT_DOUBLE_EQ(counter->getNumberOfParticlesPerSecondToCreate(), c.rate_min);
        }
    }
}

TEST_F(ParticleEffectTest, PlacersAreReadInTurnAndTheLastPresentOneDecides)
{
    // A centred placer's centre is kept where the circular one gives none.
    ParticleEffect::Instance instance =
        build("<Emitter><Placer><CenteredPlacer><Center x=\"1\" y=\"2\" z=\"3\" /></CenteredPlacer>"
              "<CircularPlacer><Radius min=\"2\" max=\"3\" /><RotationSpeed value=\"3.1415927\" />"
              "<RotationOffsetAngle value=\"180\" /></CircularPlacer></Placer></Emitter>");
    // Both placers are in the file, and the circular one comes last, so it is the one in the
    // emitter. It has no centre of its own and takes over (1, 2, 3).
    auto* circular = dynamic_cast<CircularPlacer*>(instance.first->getPlacer());
    ASSERT_NE(circular, nullptr);
    EXPECT_EQ(circular->getCenter(), osg::Vec3(1, 2, 3));
    EXPECT_EQ(circular->getRadiusMax(), 3.0f);
    // The offset is read in degrees, the speed taken as radians per second.
    EXPECT_NEAR(circular->getStartAngle(), PI_F, 1e-5f);
    // Had the speed been converted from degrees as the offset is, 3.1415927 would have become
    // about 0.055.
    EXPECT_NEAR(circular->getRotationSpeed(), PI_F, 1e-5f);
    EXPECT_EQ(circular->getAxis(), osg::Vec3(0, 1, 0));
    // The placer refers back to the emitter of its own instance, so it cannot be shared between
    // instances.
    EXPECT_EQ(circular->getEmitter(), instance.first.get());

    // The assignment lets go of the previous emitter and its placer, so the circular pointer from
    // above must not be used from here on.
    instance =
        build("<Emitter><Placer><CenteredPlacer><Center x=\"1\" y=\"2\" z=\"3\" /></CenteredPlacer>"
              "<CircularPlacer><Center x=\"7\" y=\"8\" z=\"9\" /></CircularPlacer></Placer></Emitter>");
    EXPECT_EQ(static_cast<CircularPlacer*>(instance.first->getPlacer())->getCenter(), osg::Vec3(7, 8, 9));

    instance =
        build("<Emitter><Placer><BoxedPlacer><Center x=\"1\" y=\"0\" z=\"0\" />"
              "<RangeX min=\"-1\" max=\"2\" /><InitalRotationRange min_x=\"0\" max_x=\"90\" min_y=\"0\" "
              "max_y=\"0\" min_z=\"0\" max_z=\"180\" /></BoxedPlacer></Placer></Emitter>");
    auto* box = dynamic_cast<BoxPlacerExtended*>(instance.first->getPlacer());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getXRange().maximum, 2.0f);
    // Rotation ranges are degrees in the file.
    EXPECT_NEAR(box->getRotationMax().x(), PI_F / 2, 1e-5f);
    EXPECT_NEAR(box->getRotationMax().z(), PI_F, 1e-5f);
}

TEST_F(ParticleEffectTest, ParticleLookEmitterLifeAndOperatorsAsTheFileSays)
{
    // One body sets nearly everything at once, so this also shows that the sections do not disturb
    // each other.
    const ParticleEffect::Instance instance = build(
        "<Particle><Emissive value=\"true\" /><Connected /><SizeRange min=\"1\" max=\"4\" />"
        "<AlphaRange min=\"1\" max=\"0\" /><LifeTime value=\"2.5\" /><Mass value=\"0.5\" /></Particle>"
        "<Emitter><LifeTime value=\"0.3\" /><Shooter><VelocityScale factor=\"0.25\" /></Shooter></Emitter>"
        "<Program><AccelerationOperator x=\"0\" y=\"-9.81\" z=\"0\" /><AlignWithVelocityVectorOperator />"
        "<LocalEffectOperator /><AirFrictionOperator /></Program>");
    osgParticle::ModularEmitter& emitter = *instance.first;
    EXPECT_FALSE(emitter.isEndless());
    // The expected value is a float on purpose. 0.3 has no exact binary form, and the float
    // widened to double differs from the double 0.3 by far more than this comparison allows. 2.5
    // is exact in both types, so the particle's life below can be compared plainly.
    EXPECT_DOUBLE_EQ(emitter.getLifeTime(), 0.3f);
    ASSERT_NE(dynamic_cast<osgParticle::ConnectedParticleSystem*>(emitter.getParticleSystem()), nullptr);
    const osgParticle::Particle& templ = emitter.getParticleSystem()->getDefaultParticleTemplate();
    EXPECT_EQ(templ.getSizeRange().maximum, 4.0f);
    EXPECT_EQ(templ.getLifeTime(), 2.5);
    // OSG keeps the inverse of the mass: 1 / 0.5 is 2.
    EXPECT_FLOAT_EQ(templ.getMassInv(), 2.0f);
    auto* blend = dynamic_cast<osg::BlendFunc*>(
        emitter.getParticleSystem()->getStateSet()->getAttribute(osg::StateAttribute::BLENDFUNC));
    ASSERT_NE(blend, nullptr);
    EXPECT_EQ(blend->getDestinationRGB(), static_cast<GLenum>(osg::BlendFunc::ONE)); // emissive adds light

    auto* shooter = dynamic_cast<VelocityScaleShooter*>(emitter.getShooter());
    ASSERT_NE(shooter, nullptr);
    EXPECT_EQ(shooter->getFactor(), 0.25f);
    // The scaling shooter needs a partner: the same element also puts an update callback on the
    // emitter.
    EXPECT_NE(dynamic_cast<VelocityScaleShooterCallback*>(emitter.getUpdateCallback()), nullptr);

    osgParticle::ModularProgram& program = *instance.second;
    // Four operators for four elements: the zero acceleration of an empty file is not added on top
    // of the one given here. The indices below follow the order of the elements.
    ASSERT_EQ(program.numOperators(), 4);
    EXPECT_EQ(static_cast<osgParticle::AccelOperator*>(program.getOperator(0))->getAcceleration(),
              osg::Vec3(0, -9.81f, 0));
    EXPECT_NE(dynamic_cast<AlignWithVelocityVectorOperator*>(program.getOperator(1)), nullptr);
    EXPECT_NE(dynamic_cast<LocalEffectOperator*>(program.getOperator(2)), nullptr);
    EXPECT_NE(dynamic_cast<osgParticle::FluidFrictionOperator*>(program.getOperator(3)), nullptr);

    // Each instance is a new set of objects.
    effects_test::writeParticleEffect("twice", "");
    ParticleEffect twice("twice");
    // Both temporary instances live until the comparison is done, so the second system cannot
    // happen to reuse the address of a freed first one.
    EXPECT_NE(twice.createInstance().first->getParticleSystem(),
              twice.createInstance().first->getParticleSystem());
}

TEST_F(ParticleEffectTest, AMissingFileOrAnotherRootIsRefused)
{
    // The constructor itself throws, so no half-loaded effect can exist.
    EXPECT_THROW(ParticleEffect("absent"), Exception);
    sound_test::writeFile("data/particle_effects/wrong.xml", "<EffectGroup />");
    // The file is well-formed XML, so it is the root's name that gets it refused. The message
    // carries the path and ends in a line break, both compared exactly.
    EXPECT_EQ(thrownMessage([] { ParticleEffect("wrong"); }),
              "data/particle_effects/wrong.xml is not a valid particle effect xml file.\n");
}
} // namespace
