/*
 * Tests the particle placers, operators and shooter one part at a time, without drawing anything.
 * Most tests set up a part, hand it a particle made on the spot and compare the position, angle or
 * velocity with values worked out by hand. The updater and the shooter's callback are instead
 * driven with an update visitor and a frame stamp, and their effect is read back from the placer
 * or shooter. Where draws are random, the tests check bounds, proportions or shares over many
 * particles.
 */
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>
#include <osg/FrameStamp>
#include <osg/MatrixTransform>
#include <osgParticle/ModularEmitter>
#include <osgParticle/Particle>
#include <osgUtil/UpdateVisitor>

#include "TestSeed.h"
#include "effects/AlignWithVelocityVectorOperator.h"
#include "instancing/BoxPlacerExtended.h"
#include "instancing/CircularPlacer.h"
#include "instancing/CircularPlacerUpdater.h"
#include "effects/LocalEffectOperator.h"
#include "instancing/PointPlacerExtended.h"
#include "scene/UpdateVisitorUserData.h"
#include "effects/VelocityScaleShooter.h"
#include "effects/VelocityScaleShooterCallback.h"

namespace
{
constexpr float PI_F = 3.14159265f;

// Compares each component on its own with an absolute tolerance. EXPECT rather than ASSERT lets
// one call report x, y and z together and the test go on.
void expectVec(const osg::Vec3& actual, const osg::Vec3& expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance) << "x";
    EXPECT_NEAR(actual.y(), expected.y(), tolerance) << "y";
    EXPECT_NEAR(actual.z(), expected.z(), tolerance) << "z";
}

class ParticlePartsTest : public ::testing::Test
{
protected:
    // Seeding before each test keeps its draws independent of how many the tests before it took.
    void SetUp() override { std::srand(testSeed()); }
};

TEST_F(ParticlePartsTest, ExtendedPlacersDrawAllThreeAnglesWithOneDrawOnTheLineOfTheirRange)
{
    osg::ref_ptr<PointPlacerExtended> point = new PointPlacerExtended;
    point->setCenter(osg::Vec3(1, 2, 3));
    // The three upper limits differ, so a single draw t must give (t, 2t, 3t): 0.5 gives (0.5, 1,
    // 1.5). With equal limits a mix-up of the axes would go unnoticed.
    point->setRotationRange(osg::Vec3(0, 0, 0), osg::Vec3(1, 2, 3));
    osg::ref_ptr<BoxPlacerExtended> box = new BoxPlacerExtended;
    box->setCenter(osg::Vec3(10, 0, 0));
    box->setXRange(-1, 1);
    box->setYRange(0, 2);
    box->setZRange(-3, -2);
    box->setRotationRange(osg::Vec3(0, 0, 0), osg::Vec3(1, 2, 3));
    // Each starts at the opposite end of the range of the first angle, 0 to 1, so the first draw
    // replaces them.
    float lowest = 1.0f, highest = 0.0f;
    for (int i = 0; i < 200; ++i)
    {
        osgParticle::Particle p;
        point->place(&p);
        expectVec(p.getPosition(), osg::Vec3(1, 2, 3));
        const float t = p.getAngle().x();
        // Never (1, 0, 3): the three angles move together.
        expectVec(p.getAngle(), osg::Vec3(t, 2 * t, 3 * t));
        lowest = std::min(lowest, t);
        highest = std::max(highest, t);

        osgParticle::Particle q;
        box->place(&q);
        const osg::Vec3 at = q.getPosition();
        // The centre (10, 0, 0) shifts the ranges: x runs from 10 - 1 to 10 + 1, while y and z
        // keep 0 to 2 and -3 to -2.
        EXPECT_TRUE(at.x() >= 9 && at.x() <= 11 && at.y() >= 0 && at.y() <= 2 && at.z() >= -3 && at.z() <= -2)
            << at.x() << " " << at.y() << " " << at.z();
        const float u = q.getAngle().x();
        expectVec(q.getAngle(), osg::Vec3(u, 2 * u, 3 * u));
    }
    // Shows that the draws cover the range instead of sticking to one value. With even draws the
    // chance that 200 of them all miss the lowest tenth is 0.9 to the power of 200, below one in a
    // billion.
    EXPECT_LT(lowest, 0.1f);
    EXPECT_GT(highest, 0.9f);

    // Copies keep the range.
    osg::ref_ptr<PointPlacerExtended> copy = static_cast<PointPlacerExtended*>(point->clone(osg::CopyOp()));
    expectVec(copy->getRotationMax(), osg::Vec3(1, 2, 3));
}

// The start direction is D from the formula below, scaled by the radius and turned about the axis
// by speed * time + offset. For the axis (0, 1, 0), D is (0, 1, 0) x (0, 0, 1) = (1, 0, 0), which
// radius 2 makes (2, 0, 0); a quarter turn about y takes that to (0, 0, -2).
TEST_F(ParticlePartsTest, CircularPlacerPositionsByRadiusAxisSpeedOffsetAndTime)
{
    struct Case
    {
        const char* what;
        osg::Vec3 axis;
        // Radians per second and radians.
        float speed, offset;
        double time;
        osg::Vec3 expected; // relative to the centre
    };
    const Case cases[] = {
        {"default axis at rest", {0, 1, 0}, 0.0f, 0.0f, 0.0, {2, 0, 0}},
        // D = A x (A.x, A.z, A.y) is zero for equal y and z: the centre.
        {"axis with equal y and z", {1, 0, 0}, 0.0f, 0.0f, 0.0, {0, 0, 0}},
        {"offset of half a turn", {0, 1, 0}, 0.0f, PI_F, 0.0, {-2, 0, 0}},
        {"half a turn per second after one second", {0, 1, 0}, PI_F, 0.0f, 1.0, {-2, 0, 0}},
        {"a quarter turn about y", {0, 1, 0}, PI_F / 2, 0.0f, 1.0, {0, 0, -2}},
    };
    osg::ref_ptr<osgParticle::ModularEmitter> emitter = new osgParticle::ModularEmitter;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        osg::ref_ptr<CircularPlacer> placer = new CircularPlacer(emitter.get());
        placer->setCenter(osg::Vec3(5, 6, 7));
        // Equal limits take the chance out of the radius, so the position can be compared exactly.
        placer->setRadiusRange(2, 2);
        placer->setAxis(c.axis);
        placer->setRotationSpeed(c.speed);
        placer->setStartAngle(c.offset);
        placer->setTime(c.time);
        osgParticle::Particle p;
        // Three different values that are not zero, so that any write to the angle by place()
        // would show.
        p.setAngle(osg::Vec3(0.5f, 0.25f, 0.125f));
        placer->place(&p);
        expectVec(p.getPosition(), osg::Vec3(5, 6, 7) + c.expected);
        // The rotation range is not this placer's business.
        expectVec(p.getAngle(), osg::Vec3(0.5f, 0.25f, 0.125f));
    }
}

TEST_F(ParticlePartsTest, CircularPlacerSpreadsParticlesEvenlyOverTheDisc)
{
    osg::ref_ptr<osgParticle::ModularEmitter> emitter = new osgParticle::ModularEmitter;
    osg::ref_ptr<CircularPlacer> placer = new CircularPlacer(emitter.get());
    // Only the radius is looked at here. The centre stays at its default, so length() from the
    // origin is the distance from the centre.
    placer->setRadiusRange(0, 1);
    // With 4000 draws at a chance of one half the share has a standard deviation of about 0.008,
    // so the tolerance of 0.04 is five of them. A radius drawn evenly from 0 to 1 would put only
    // about 0.29 outside and fail.
    const int n = 4000;
    int outside = 0;
    for (int i = 0; i < n; ++i)
    {
        osgParticle::Particle p;
        placer->place(&p);
        if (p.getPosition().length() > 0.7071f)
            ++outside;
    }
    // Half the area of the unit disc lies beyond 1/sqrt(2).
    EXPECT_NEAR(static_cast<double>(outside) / n, 0.5, 0.04) << "seed " << testSeed();
}

TEST_F(ParticlePartsTest, CircularPlacerUpdaterFollowsTheFrameStampAndNestsBehindAnExistingCallback)
{
    osg::ref_ptr<osgParticle::ModularEmitter> plain = new osgParticle::ModularEmitter;
    osg::ref_ptr<CircularPlacer> placer = new CircularPlacer(plain.get());
    // Nothing in this test installs the updater: constructing the placer with an emitter does.
    auto* updater = dynamic_cast<CircularPlacerUpdater*>(plain->getUpdateCallback());
    ASSERT_NE(updater, nullptr);
    EXPECT_EQ(updater->getPlacer(), placer.get());

    osgUtil::UpdateVisitor visitor;
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    // The reference time of the stamp stays at zero, so 12.5 can only come from the simulation
    // time.
    stamp->setSimulationTime(12.5);
    visitor.setFrameStamp(stamp.get());
    (*updater)(plain.get(), &visitor);
    EXPECT_DOUBLE_EQ(placer->getTime(), 12.5);

    // An emitter with a callback of its own gets the updater nested behind it.
    osg::ref_ptr<osgParticle::ModularEmitter> busy = new osgParticle::ModularEmitter;
    osg::ref_ptr<osg::NodeCallback> own = new osg::NodeCallback;
    // The callback has to be in place before the placer is constructed, because that is when the
    // updater picks its place in the chain.
    busy->setUpdateCallback(own.get());
    osg::ref_ptr<CircularPlacer> second = new CircularPlacer(busy.get());
    EXPECT_EQ(busy->getUpdateCallback(), own.get());
    EXPECT_NE(dynamic_cast<CircularPlacerUpdater*>(own->getNestedCallback()), nullptr);

    // A copy keeps every field and brings an updater of its own.
    placer->setAxis(osg::Vec3(0, 0, 1));
    osg::ref_ptr<CircularPlacer> copy = static_cast<CircularPlacer*>(placer->clone(osg::CopyOp()));
    EXPECT_EQ(copy->getEmitter(), plain.get());
    EXPECT_DOUBLE_EQ(copy->getTime(), 12.5);
    expectVec(copy->getAxis(), osg::Vec3(0, 0, 1));
    // The copy shares the emitter, whose callback is by now the updater of the original. The
    // copy's updater therefore hangs behind that one, and each drives its own placer.
    auto* first = dynamic_cast<CircularPlacerUpdater*>(plain->getUpdateCallback());
    ASSERT_NE(first, nullptr);
    auto* nested = dynamic_cast<CircularPlacerUpdater*>(first->getNestedCallback());
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->getPlacer(), copy.get());
    // The form cloneType makes has no emitter and turns nothing.
    osg::ref_ptr<CircularPlacer> blank = static_cast<CircularPlacer*>(placer->cloneType());
    EXPECT_EQ(blank->getEmitter(), nullptr);
    EXPECT_EQ(blank->getRadiusMax(), 0.0f);
}

TEST_F(ParticlePartsTest, AlignmentTurnsTheQuadAlongTheVelocityAsTheCameraSeesIt)
{
    // Camera frame: a particle 10 m ahead, moving across the view.
    struct Case
    {
        osg::Vec3 velocity;
        osg::Vec3 angles;
    };
    // The first angle follows the direction of the velocity in the view plane: 0 along x, a
    // quarter turn up for +y and down for -y. The second is -PI/2 in all three cases.
    const Case cases[] = {
        {{1, 0, 0}, {0, -PI_F / 2, 0}},
        {{0, 1, 0}, {PI_F / 2, -PI_F / 2, 0}},
        {{0, -1, 0}, {-PI_F / 2, -PI_F / 2, 0}},
    };
    for (const Case& c : cases)
        expectVec(AlignWithVelocityVectorOperator::alignedAngles(c.velocity, osg::Vec3(0, 0, -10)), c.angles);

    // A particle at rest keeps its angle (and needs no camera).
    osg::ref_ptr<AlignWithVelocityVectorOperator> align = new AlignWithVelocityVectorOperator;
    osgParticle::Particle p;
    // Slow but not zero: the operator has to treat a tiny speed as rest too, as its direction
    // means little.
    p.setVelocity(osg::Vec3(0, 5e-5f, 0));
    p.setAngle(osg::Vec3(0.3f, 0.2f, 0.1f));
    align->operate(&p, 0.1);
    expectVec(p.getAngle(), osg::Vec3(0.3f, 0.2f, 0.1f));
}

TEST_F(ParticlePartsTest, LocalEffectOperatorCarriesParticlesWithTheNodesMotion)
{
    osg::ref_ptr<LocalEffectOperator> local = new LocalEffectOperator;
    // The node moved 5 m along x and turned a quarter about y since the
    // previous frame.
    const osg::Matrix before = osg::Matrix::translate(0, 0, 0);
    // OSG multiplies row vectors from the left, so the rotation acts first and the translation
    // after it.
    const osg::Matrix now =
        osg::Matrix::rotate(PI_F / 2, osg::Vec3(0, 1, 0)) * osg::Matrix::translate(5, 0, 0);
    local->setMotion(osg::Matrix::inverse(before), now);
    osgParticle::Particle p;
    // The quarter turn about y takes (1, 2, 0) to (0, 2, -1) and the shift adds 5 to x, giving (5,
    // 2, -1). The velocity is turned but not shifted. The time step of 0.1 s plays no part in
    // either result.
    p.setPosition(osg::Vec3(1, 2, 0));
    p.setVelocity(osg::Vec3(1, 0, 0));
    local->operate(&p, 0.1);
    expectVec(p.getPosition(), osg::Vec3(5, 2, -1));
    expectVec(p.getVelocity(), osg::Vec3(0, 0, -1));
    // A node that did not move leaves the particle alone.
    local->setMotion(osg::Matrix::inverse(now), now);
    local->operate(&p, 0.1);
    expectVec(p.getPosition(), osg::Vec3(5, 2, -1));
}

TEST_F(ParticlePartsTest, VelocityScaleShooterAddsAShareOfTheCarriersVelocityInTheEmittersFrame)
{
    osg::ref_ptr<VelocityScaleShooter> shooter = new VelocityScaleShooter(0.5f);
    // Both angles at a quarter turn and a fixed speed leave no chance: the radial shooter's own
    // velocity is 2 along y.
    shooter->setThetaRange(PI_F / 2, PI_F / 2);
    shooter->setPhiRange(PI_F / 2, PI_F / 2);
    shooter->setInitialSpeedRange(2, 2);
    osg::ref_ptr<osgParticle::ModularEmitter> emitter = new osgParticle::ModularEmitter;
    emitter->setShooter(shooter.get());
    osg::ref_ptr<VelocityScaleShooterCallback> callback = new VelocityScaleShooterCallback(shooter.get());
    emitter->setUpdateCallback(callback.get());
    // The emitter below a quarter turn about z.
    osg::ref_ptr<osg::MatrixTransform> carrier = new osg::MatrixTransform;
    // The turn takes the emitter's x axis to the world's y axis, so the world's x axis is the
    // emitter's -y axis.
    carrier->setMatrix(osg::Matrix::rotate(PI_F / 2, osg::Vec3(0, 0, 1)));
    carrier->addChild(emitter.get());

    osgUtil::UpdateVisitor visitor;
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    visitor.setFrameStamp(stamp.get());
    // Without a body on the visitor nothing is added.
    carrier->accept(visitor);
    osgParticle::Particle p;
    shooter->shoot(&p);
    expectVec(p.getVelocity(), osg::Vec3(0, 2, 0));

    // The body's velocity reaches the callback as user data of the visitor, given in world
    // coordinates.
    visitor.setUserData(new UpdateVisitorUserData(Vector(10.0f, 0.0f, 0.0f)));
    carrier->accept(visitor);
    expectVec(callback->getLastVelocity(), osg::Vec3(10, 0, 0));
    // The world velocity along x is, in the turned emitter's frame, along -y.
    expectVec(shooter->getCarrierVelocity(), osg::Vec3(0, -10, 0));
    shooter->shoot(&p);
    // The scale 0.5 makes (0, -5, 0) of the carrier's (0, -10, 0), and the shooter's own (0, 2, 0)
    // is added to that.
    expectVec(p.getVelocity(), osg::Vec3(0, 2, 0) + osg::Vec3(0, -5, 0));
}
} // namespace
