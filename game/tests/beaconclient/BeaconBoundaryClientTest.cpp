// The client's territory border over the physics of the beaconstrike test
// level (flat ground at height 0, 128 m square): the free arcs of a circle,
// the strips the ground rays give, and which beacons an update rebuilds.
// The scene is left out: the border's nodes are checked directly.

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/Geometry>

#include "BeaconstrikeTestSupport.h"
#include "LogCapture.h"
#include "visuals/BeaconBoundaryClient.h"
#include "physics/OdeBoxGeom.h"
#include "physics/OdeCollisionSpace.h"

using namespace beaconstrike_test;
using Interval = BeaconBoundaryClient::Interval;

namespace
{
constexpr float PI_F = BeaconBoundaryClient::PI_F;
constexpr float TWO_PI_F = BeaconBoundaryClient::TWO_PI_F;
constexpr float WALL_HEIGHT = 3.0f;
// The whole circle in pieces of at most a quarter of pi.
constexpr unsigned FULL_CIRCLE_PIECES = 9;

TEST(BorderIntervalTest, FreeArcsOfTheCircle)
{
    const float r = 20.0f;
    const Vector2d c(50.0f, 50.0f);
    struct Case
    {
        const char* what;
        std::vector<Vector2d> neighbours;
        std::vector<Interval> expected;
    };
    const float third = PI_F / 3.0f;
    const Case cases[] = {
        {"no neighbour: the whole circle", {}, {{0.0f, TWO_PI_F}}},
        // East (+x) at distance r covers 120 degrees about pi/2; the free arc
        // closes through 2 pi.
        {"one neighbour east", {Vector2d(70.0f, 50.0f)}, {{PI_F / 2 + third, PI_F / 2 - third + TWO_PI_F}}},
        // Straight along -z: the covered arc crosses the seam at pi, and its
        // copy shifted by -2 pi closes the circle; no closing interval.
        {"across the seam", {Vector2d(50.0f, 30.0f)}, {{-2.0f * third, 2.0f * third}}},
        // At exactly 2r the neighbour covers a single direction (east).
        {"touching at d = 2r", {Vector2d(90.0f, 50.0f)}, {{PI_F / 2, PI_F / 2 + TWO_PI_F}}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        const std::vector<Interval> free = BeaconBoundaryClient::freeIntervals(c, r, k.neighbours);
        ASSERT_EQ(free.size(), k.expected.size());
        for (std::size_t i = 0; i < free.size(); ++i)
        {
            EXPECT_NEAR(free[i].first, k.expected[i].first, 1e-5f);
            EXPECT_NEAR(free[i].second, k.expected[i].second, 1e-5f);
        }
    }
    // Whatever the neighbours, free and covered make up the circle once.
    const std::vector<Interval> seam =
        BeaconBoundaryClient::freeIntervals(c, r, {Vector2d(50.0f, 30.0f), Vector2d(65.0f, 40.0f)});
    for (const Interval& i : seam)
        EXPECT_LE(i.first, i.second);
}

TEST(BorderIntervalTest, CoveredIntervalsThatTouchLeaveAnEmptyFreeArc)
{
    const std::vector<Interval> free = BeaconBoundaryClient::complementOf({{1.0f, 2.0f}, {0.0f, 1.0f}});
    ASSERT_EQ(free.size(), 2u);
    EXPECT_EQ(free[0], Interval(1.0f, 1.0f));
    EXPECT_EQ(free[1], Interval(2.0f, TWO_PI_F));
    // Overlapping intervals merge; nested ones vanish.
    EXPECT_EQ(BeaconBoundaryClient::complementOf({{0.0f, 2.0f}, {0.5f, 1.0f}, {1.5f, 3.0f}}),
              (std::vector<Interval>{{3.0f, TWO_PI_F}}));
    // A covered start at -pi or below was shifted across the seam.
    EXPECT_EQ(BeaconBoundaryClient::complementOf({{-PI_F - 0.5f, -2.0f}, {PI_F - 0.5f, PI_F + 1.0f}}),
              (std::vector<Interval>{{-2.0f, PI_F - 0.5f}}));
}

BeaconBoundaryClient::GroundContact hit(float x, float y)
{
    return {Vector(x, y, 0.0f), Vector(0.0f, 1.0f, 0.0f)};
}

TEST(BorderStripTest, LayersCloserThanTheWallHeightAreOneSurface)
{
    // Three samples along x over a slab whose underside is 2 m above the
    // ground (top at 3, underside 2, ground 0): at the first sample every
    // hit starts a strip, later the ground hit is too close to the
    // underside to be a layer of its own.
    std::vector<BeaconBoundaryClient::BorderStrip> strips;
    std::vector<unsigned> active;
    for (float x : {0.0f, 1.0f, 2.0f})
        BeaconBoundaryClient::continueStrips(active, strips, {hit(x, 3.0f), hit(x, 2.0f), hit(x, 0.0f)},
                                             WALL_HEIGHT);
    // Hits left over once every earlier strip is matched start strips as
    // well: the lower layers only ever get single points, which draw
    // nothing.
    ASSERT_EQ(strips.size(), 5u);
    EXPECT_EQ(strips[0].points_.size(), 3u);
    for (unsigned i = 1; i < 5; ++i)
        EXPECT_EQ(strips[i].points_.size(), 1u);
    EXPECT_EQ(active, (std::vector<unsigned>{0, 3, 4}));

    // A sample without hits ends every strip; the next hit starts anew.
    BeaconBoundaryClient::continueStrips(active, strips, {}, WALL_HEIGHT);
    EXPECT_TRUE(active.empty());
    BeaconBoundaryClient::continueStrips(active, strips, {hit(4.0f, 3.0f)}, WALL_HEIGHT);
    EXPECT_EQ(strips.size(), 6u);
    // A step up out of the tangent plane starts a strip beside the old one.
    BeaconBoundaryClient::continueStrips(active, strips, {hit(5.0f, 4.0f)}, WALL_HEIGHT);
    EXPECT_EQ(strips.size(), 7u);
    EXPECT_EQ(active, std::vector<unsigned>{6});
}

// The territory border of the attackers over the test level.
class BeaconBoundaryClientTest : public BeaconstrikeFixture
{
protected:
    void SetUp() override
    {
        BeaconstrikeFixture::SetUp();
        saved_hooks_ = BeaconBoundaryClient::sceneHooks();
        BeaconBoundaryClient::sceneHooks() = BeaconBoundaryClient::SceneHooks();
        GlobalParameters::instance().set<float>("client.border.height", WALL_HEIGHT);
        load("RecordingDeathmatch", LEVEL);
        boundary_ = std::make_unique<BeaconBoundaryClient>(space(), "border.tga");
    }
    void TearDown() override
    {
        boundary_.reset();
        beacons_.clear();
        geoms_.clear();
        BeaconBoundaryClient::sceneHooks() = saved_hooks_;
        BeaconstrikeFixture::TearDown();
    }

    physics::OdeCollisionSpace* space() { return pm_->getGameState()->getSimulator()->getStaticSpace(); }

    Beacon* add(float x, float z, bool deployed)
    {
        beacons_.push_back(makeBeacon(Vector(x, 1.0f, z)));
        Beacon* beacon = beacons_.back().get();
        beacon->setId(std::uint16_t(beacons_.size()));
        if (deployed)
            beacon->setDeployed(true);
        boundary_->addBeacon(beacon);
        return beacon;
    }
    // A static box of the level (no body), centred at the point.
    void addBox(const Vector& size, const Vector& centre)
    {
        // Only a copy of a shape description has an ODE geom.
        geoms_.push_back(physics::OdeBoxGeom(size.x_, size.y_, size.z_).clone());
        geoms_.back()->setPosition(centre);
        geoms_.back()->setSpace(space());
    }
    std::size_t walls(Beacon* beacon) const
    {
        return boundary_->getBeaconInfo(beacon)->border_geometry_.size();
    }

    BeaconBoundaryClient::SceneHooks saved_hooks_;
    std::vector<std::unique_ptr<Beacon>> beacons_;
    std::vector<std::unique_ptr<physics::OdeGeom>> geoms_;
    std::unique_ptr<BeaconBoundaryClient> boundary_;
    LogCapture log_;
};

TEST_F(BeaconBoundaryClientTest, ALoneBeaconStandsInAFullCircleOfWallOnTheGround)
{
    Beacon* beacon = add(64.0f, 64.0f, true);
    log_.clear();
    boundary_->update();
    EXPECT_EQ(log_.count(". Neighbors: "), 1u) << log_.text();
    ASSERT_EQ(walls(beacon), FULL_CIRCLE_PIECES);
    EXPECT_EQ(boundary_->getBoundaryNode()->getNumDrawables(), FULL_CIRCLE_PIECES);
    EXPECT_EQ(boundary_->getOutlineNode()->getNumDrawables(), FULL_CIRCLE_PIECES);
    // Each piece of 2 pi / 9 at radius 20 takes ceil(20 * 0.698) = 14 rays:
    // a quad strip of 28 vertices from the ground up to the wall height.
    const osg::Geometry* wall = boundary_->getBeaconInfo(beacon)->border_geometry_[0].get();
    const auto* vertices = static_cast<const osg::Vec3Array*>(wall->getVertexArray());
    ASSERT_EQ(vertices->size(), 28u);
    for (unsigned i = 0; i < vertices->size(); i += 2)
    {
        EXPECT_NEAR((*vertices)[i + 1].y(), 0.0f, 1e-3f);
        EXPECT_NEAR((*vertices)[i].y(), WALL_HEIGHT, 1e-3f);
        const float dx = (*vertices)[i + 1].x() - 64.0f;
        const float dz = (*vertices)[i + 1].z() - 64.0f;
        EXPECT_NEAR(std::sqrt(dx * dx + dz * dz), RADIUS, 1e-3f);
    }
    // The arcs meet: no strip of the circle fades at its ends.
    const auto* colours = static_cast<const osg::Vec4Array*>(wall->getColorArray());
    EXPECT_EQ((*colours)[0].a(), 1.0f);
    EXPECT_EQ((*colours)[27].a(), 1.0f);
}

TEST_F(BeaconBoundaryClientTest, ABridgeCarriesAWallOfItsOwnExactlyWhenTheGapExceedsTheWallHeight)
{
    struct Case
    {
        float gap; // m between the ground and the bridge's underside
        std::size_t strips_per_piece;
    };
    for (const Case& k : {Case{2.0f, 1}, Case{2.9f, 1}, Case{3.1f, 2}, Case{5.0f, 2}})
    {
        SCOPED_TRACE(k.gap);
        geoms_.clear();
        // A slab 1 m thick over the whole circle.
        addBox(Vector(100.0f, 1.0f, 100.0f), Vector(64.0f, k.gap + 0.5f, 64.0f));
        Beacon* beacon = add(64.0f, 64.0f, true);
        boundary_->update();
        EXPECT_EQ(walls(beacon), k.strips_per_piece * FULL_CIRCLE_PIECES);
        boundary_->deleteBeacon(beacon);
        boundary_->update();
        EXPECT_EQ(boundary_->getBoundaryNode()->getNumDrawables(), 0u);
    }
}

TEST_F(BeaconBoundaryClientTest, AStripWithoutLengthDrawsNothingAndNothingBecomesNonFinite)
{
    Beacon* beacon = add(64.0f, 64.0f, true);
    const BeaconBoundaryClient::GroundContact p{Vector(70.0f, 0.0f, 64.0f), Vector(0.0f, 1.0f, 0.0f)};
    const BeaconBoundaryClient::GroundContact q{Vector(71.0f, 0.0f, 64.0f), Vector(0.0f, 1.0f, 0.0f)};
    // Two samples of a free arc of length zero, then a strip whose first
    // two points coincide (a zero tangent at its start).
    std::vector<BeaconBoundaryClient::BorderStrip> strips(2);
    strips[0].points_ = {p, p};
    strips[1].points_ = {p, p, q};
    std::vector<BeaconBoundaryClient::Polyline> polylines;
    boundary_->createGeometry(beacon, strips, polylines);
    ASSERT_EQ(walls(beacon), 1u);
    const auto* vertices = static_cast<const osg::Vec3Array*>(
        boundary_->getBeaconInfo(beacon)->border_geometry_[0]->getVertexArray());
    ASSERT_EQ(vertices->size(), 6u);
    for (const osg::Vec3& v : *vertices)
        EXPECT_TRUE(v.valid()) << v.x() << " " << v.y() << " " << v.z();
    EXPECT_EQ((*vertices)[0], osg::Vec3(70.0f, WALL_HEIGHT, 64.0f));
}

TEST_F(BeaconBoundaryClientTest, GeomsNamedVoidCarryNoWall)
{
    addBox(Vector(100.0f, 1.0f, 100.0f), Vector(64.0f, 10.5f, 64.0f));
    geoms_.back()->setName("void");
    Beacon* beacon = add(64.0f, 64.0f, true);
    boundary_->update();
    EXPECT_EQ(walls(beacon), FULL_CIRCLE_PIECES);
}

TEST_F(BeaconBoundaryClientTest, AnUpdateRebuildsOnlyTheBeaconsWhoseBorderChanged)
{
    Beacon* first = add(50.0f, 64.0f, true);
    boundary_->update();

    // Idle: not a line.
    log_.clear();
    boundary_->update();
    EXPECT_EQ(log_.text(), "");

    // A neighbour 30 m away (within 2R = 40): both rebuilt, linked both ways,
    // and the arcs inside the other's circle are gone.
    Beacon* second = add(80.0f, 64.0f, false);
    second->setDeployed(true);
    log_.clear();
    boundary_->update();
    EXPECT_EQ(log_.count(". Neighbors: "), 2u) << log_.text();
    EXPECT_EQ(boundary_->getBeaconInfo(first)->neighbor_, std::vector<Beacon*>{second});
    EXPECT_EQ(boundary_->getBeaconInfo(second)->neighbor_, std::vector<Beacon*>{first});
    EXPECT_LT(walls(first), FULL_CIRCLE_PIECES);

    // One far away: only itself.
    Beacon* far = add(64.0f, 24.0f, true);
    log_.clear();
    boundary_->update();
    EXPECT_EQ(log_.count(". Neighbors: "), 1u) << log_.text();
    EXPECT_TRUE(boundary_->getBeaconInfo(far)->neighbor_.empty());

    // Undeployed: the wall stays until the next update, which removes it and
    // lets the former neighbour's circle close again.
    second->setDeployed(false);
    EXPECT_TRUE(boundary_->getBeaconInfo(first)->neighbor_.empty());
    EXPECT_GT(boundary_->getBoundaryNode()->getNumDrawables(), walls(first) + walls(far));
    log_.clear();
    boundary_->update();
    EXPECT_EQ(log_.count(". Neighbors: "), 1u) << log_.text();
    EXPECT_NE(log_.text().find("updating " + std::string(first->getName())), std::string::npos);
    EXPECT_EQ(walls(second), 0u);
    EXPECT_EQ(walls(first), FULL_CIRCLE_PIECES);
    EXPECT_EQ(boundary_->getBoundaryNode()->getNumDrawables(), 2 * FULL_CIRCLE_PIECES);

    // Undeployed and deleted before an update: the former neighbour is
    // rebuilt once and nothing of the deleted beacon is touched again.
    second->setDeployed(true);
    boundary_->update();
    second->setDeployed(false);
    boundary_->deleteBeacon(second);
    EXPECT_EQ(boundary_->getBeaconInfo(second), nullptr);
    log_.clear();
    boundary_->update();
    EXPECT_EQ(log_.count(". Neighbors: "), 1u) << log_.text();
    EXPECT_EQ(boundary_->getBoundaryNode()->getNumDrawables(), 2 * FULL_CIRCLE_PIECES);
    log_.clear();
    boundary_->update();
    EXPECT_EQ(log_.text(), "");
}

TEST_F(BeaconBoundaryClientTest, TheOutlineIsBuiltOnlyWhileEnabled)
{
    add(64.0f, 64.0f, true);
    boundary_->update();
    EXPECT_EQ(boundary_->getOutlineNode()->getNumDrawables(), FULL_CIRCLE_PIECES);
    log_.clear();
    boundary_->setOutlineEnabled(false);
    EXPECT_EQ(log_.count(". Neighbors: "), 1u);
    EXPECT_EQ(boundary_->getOutlineNode()->getNumDrawables(), 0u);
    EXPECT_EQ(boundary_->getBoundaryNode()->getNumDrawables(), FULL_CIRCLE_PIECES);
    // The outline is in minimap coordinates: (x, -z).
    boundary_->setOutlineEnabled(true);
    const auto* line = static_cast<const osg::Vec3Array*>(
        boundary_->getOutlineNode()->getDrawable(0)->asGeometry()->getVertexArray());
    for (const osg::Vec3& p : *line)
        EXPECT_NEAR(std::hypot(p.x() - 64.0f, -p.y() - 64.0f), RADIUS, 1e-3f);

    // Nothing deployed and nothing queued: only the flag changes.
    BeaconBoundaryClient idle(space(), "border.tga");
    log_.clear();
    idle.setOutlineEnabled(false);
    EXPECT_EQ(log_.text(), "");
}

} // namespace
