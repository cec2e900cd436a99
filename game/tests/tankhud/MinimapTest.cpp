/*
 * Checks where the minimap puts icons, level image and overlays, and how its scene graph changes
 * as icons come, flash and go. The placement tests call static functions that turn a body's and a
 * camera's matrix into a place in a unit square with its centre at (0.5, 0.5), and compare the
 * result with numbers worked out by hand. The other tests drive one minimap built by the fixture:
 * they change the camera the minimap asks for and call update(), or let scheduler time pass, and
 * then read matrices, child counts and node masks.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osg/Projection>
#include <osg/TexMat>
#include <osg/Viewport>

#include "LogCapture.h"
#include "Scheduler.h"
#include "TankHudTestSupport.h"
#include "hud/HudTextureElement.h"
#include "hud/Minimap.h"
#include "scene/NodeMasks.h"

namespace
{

class MinimapTest : public TankHudFixture
{
protected:
    void SetUp() override
    {
        TankHudFixture::SetUp();
        // A skip in the base SetUp() returns from that function alone, so without this check the
        // set-up would carry on. TearDown() still runs after a skip, and resetting the empty
        // pointer there does nothing.
        if (IsSkipped())
            return;
        GlobalParameters& p = GlobalParameters::instance();
        p.set<float>("hud.minimap.map_extents", 200.0f);
        p.set<float>("hud.minimap.icon_size", 0.1f);
        p.set<float>("hud.minimap.icon_flash_period", 1.0f);
        p.set<float>("hud.minimap.icon_flash_percentage", 0.7f);
        // The callback reads camera_ each time it is called, so a test can assign a new pose and
        // have the next update() use it.
        minimap_ = std::make_unique<Minimap>([this] { return camera_; });
    }

    void TearDown() override
    {
        // The minimap goes first, while the scene the base fixture set up is still there.
        minimap_.reset();
        TankHudFixture::TearDown();
    }

    // Where the centre of an icon with this matrix lands in the unit square.
    static osg::Vec3 centre(const osg::Matrix& m) { return osg::Vec3(0, 0, 0) * m; }

    static void advance(float seconds)
    {
        // Steps of 0.05 s make 20 a second. Adding 0.5 rounds to the nearest step: 0.35 s gives 7
        // steps even if the float product falls just short of 7, where plain truncation would give
        // 6.
        for (int i = 0; i < static_cast<int>(seconds * 20.0f + 0.5f); ++i)
            Scheduler::instance().update(0.05f);
    }

    // Declared before minimap_ and so destroyed after it, which keeps the pose alive as long as
    // the callback that reads it.
    Matrix camera_ = pose(0, 0);
    std::unique_ptr<Minimap> minimap_;
};

// Extents 200, icon size 0.1: where a body's icon lands for a camera at the
// origin heading along world z.
TEST_F(MinimapTest, IconsSitWhereTheirBodiesAreAroundTheCameraAndStickToTheRim)
{
    struct Case
    {
        const char* what;
        Vector2d body; // world x, z
        float x, y;
    };
    // 200 world units span the unit square, so 50 units are 0.25 from the centre, with -z upward.
    // An icon of size 0.1 stays wholly inside when its centre is at most 0.5 - 0.1 / 2 = 0.45
    // away, which is 90 units. 500 units would give 2.5 and are pulled back to 0.45 along the same
    // bearing; on the diagonal each axis gets 0.45 / sqrt(2), about 0.318, so the icon lands near
    // (0.182, 0.818).
    const std::vector<Case> cases = {
        {"50 east", {50, 0}, 0.75f, 0.5f},
        {"50 toward -z", {0, -50}, 0.5f, 0.75f},
        {"50 toward +z", {0, 50}, 0.5f, 0.25f},
        {"500 east, on the rim", {500, 0}, 0.95f, 0.5f},
        {"exactly at the rim", {90, 0}, 0.95f, 0.5f},
        {"far diagonal", {-1000, -1000}, 0.5f - 0.45f / std::sqrt(2.0f), 0.5f + 0.45f / std::sqrt(2.0f)},
    };
    for (const Case& c : cases)
    {
        const osg::Vec3 at =
            centre(Minimap::computeIconTransform(pose(c.body.x_, c.body.y_), camera_, 200.0f, 0.1f));
        EXPECT_NEAR(at.x(), c.x, 1e-5f) << c.what;
        EXPECT_NEAR(at.y(), c.y, 1e-5f) << c.what;
    }
}

TEST_F(MinimapTest, TheCamerasHeadingPointsUpAndIconsTurnWithTheirBodies)
{
    // The camera turned a quarter toward world x: what lies that way
    // (opposite its z axis) is shown above the centre.
    const float quarter = static_cast<float>(M_PI) / 2.0f;
    const Matrix turned = pose(0, 0, quarter);
    EXPECT_NEAR(Minimap::computeHeading(turned), quarter, 1e-6f);
    // A heading of +quarter has world -x at the top, so 50 units that way become 0.25 above the
    // centre.
    const osg::Vec3 at = centre(Minimap::computeIconTransform(pose(-50, 0), turned, 200.0f, 0.1f));
    EXPECT_NEAR(at.x(), 0.5f, 1e-5f);
    EXPECT_NEAR(at.y(), 0.75f, 1e-5f);
    // A body heading as the camera does shows its icon upright.
    const osg::Matrix same = Minimap::computeIconTransform(pose(-50, 0, quarter), turned, 200.0f, 0.1f);
    // Subtracting the transformed origin removes the translation. What is left is the icon's up
    // direction, scaled to the icon size of 0.1.
    const osg::Vec3 up = osg::Vec3(0, 1, 0) * same - osg::Vec3(0, 0, 0) * same;
    EXPECT_NEAR(up.x(), 0.0f, 1e-5f);
    EXPECT_NEAR(up.y(), 0.1f, 1e-5f);
}

TEST_F(MinimapTest, TheLevelImageIsCentredOnTheCamera)
{
    // A level of 512: a camera in its middle shows the middle of the image
    // in the middle of the circle; 128 units east it shows a quarter further.
    const Vector2d centre_of_map(256, 256);
    const osg::Vec3 middle(0.5f, 0.5f, 0);
    EXPECT_NEAR((middle * Minimap::computeTextureMatrix(pose(256, 256), centre_of_map, 512, 200)).x(), 0.5f,
                1e-6f);
    EXPECT_NEAR((middle * Minimap::computeTextureMatrix(pose(256, 256), centre_of_map, 512, 200)).y(), 0.5f,
                1e-6f);
    // 384 is 128 units past the middle, and 128 / 512 = 0.25 is added to 0.5. The z coordinate is
    // unchanged, so y stays in the middle.
    const osg::Vec3 east = middle * Minimap::computeTextureMatrix(pose(384, 256), centre_of_map, 512, 200);
    EXPECT_NEAR(east.x(), 0.75f, 1e-6f);
    EXPECT_NEAR(east.y(), 0.5f, 1e-6f);
    // The unit square shows 200 of the 512 units.
    const osg::Vec3 right =
        osg::Vec3(1, 0.5f, 0) * Minimap::computeTextureMatrix(pose(256, 256), centre_of_map, 512, 200);
    // From the middle of the square to its right edge are half of the 200 units, about 0.195 of
    // the image.
    EXPECT_NEAR(right.x() - 0.5f, 100.0f / 512.0f, 1e-6f);

    minimap_->setMapTexture("data/textures/hud/minimap/north.dds", 512.0f);
    // The map's centre follows from its size alone: half of 512 on both axes.
    EXPECT_EQ(minimap_->getMapCentre(), Vector2d(256, 256));
    camera_ = pose(384, 256);
    minimap_->update();
    EXPECT_NEAR((middle * minimap_->getTextureMatrix()->getMatrix()).x(), 0.75f, 1e-6f);
}

TEST_F(MinimapTest, OverlaysAreDrawnWhereTheIconOfTheSamePlaceIs)
{
    camera_ = pose(30, -20, 0.7f);
    const osg::Matrix overlay = Minimap::computeBackgroundMatrix(camera_, 200.0f);
    for (const Vector2d& point : {Vector2d(80, 40), Vector2d(-60, 10), Vector2d(30, 20)})
    {
        // A node point (x, y) is the world place (x, -y).
        const osg::Vec3 drawn = osg::Vec3(point.x_, point.y_, 0) * overlay;
        // Icon size 0 moves the rim out to 0.5. The second point is about 90.6 units from the
        // camera, or 0.453 in the square; at size 0.1 it would be pulled in to 0.45 and no longer
        // match the overlay, which has no rim. The third point is the camera's own place.
        const osg::Vec3 icon =
            centre(Minimap::computeIconTransform(pose(point.x_, -point.y_), camera_, 200.0f, 0.0f));
        EXPECT_NEAR(drawn.x(), icon.x(), 1e-5f);
        EXPECT_NEAR(drawn.y(), icon.y(), 1e-5f);
    }
}

TEST_F(MinimapTest, ViewportIsTheSquareOfTheMinimapElementInPixels)
{
    GlobalParameters& p = GlobalParameters::instance();
    p.set<Vector2d>("hud.minimap.position", Vector2d(10, 10));
    p.set<Vector2d>("hud.minimap.ref_corner", Vector2d(1, -1));
    p.set<float>("hud.minimap.vert_size", 200.0f);
    SceneManager::instance().setWindowSize(1024, 768);
    auto* viewport = dynamic_cast<osg::Viewport*>(
        minimap_->getRoot()->getStateSet()->getAttribute(osg::StateAttribute::VIEWPORT));
    ASSERT_NE(viewport, nullptr);
    // The corner (1, -1) is the bottom right: 1024 - 10 - 200 = 814 from the left, and 10 up from
    // the bottom.
    EXPECT_NEAR(viewport->x(), 814.0, 1e-3);
    EXPECT_NEAR(viewport->y(), 10.0, 1e-3);
    EXPECT_NEAR(viewport->width(), 200.0, 1e-3);
    EXPECT_NEAR(viewport->height(), 200.0, 1e-3);
    // A larger window keeps it 10 pixels (of the reference screen) from the corner.
    SceneManager::instance().setWindowSize(1536, 1152);
    // Fetched again, as the earlier pointer need not be the viewport in use after a resize. The
    // scale is 1152 / 768 = 1.5, which makes the margin 15 and the side 300.
    viewport = dynamic_cast<osg::Viewport*>(
        minimap_->getRoot()->getStateSet()->getAttribute(osg::StateAttribute::VIEWPORT));
    EXPECT_NEAR(viewport->x(), 1536.0 - 15.0 - 300.0, 1e-2);
    EXPECT_NEAR(viewport->width(), 300.0, 1e-2);
}

TEST_F(MinimapTest, CompassLettersStayOnTheRimAndTurnWithTheCamera)
{
    const float quarter = static_cast<float>(M_PI) / 2.0f;
    struct Case
    {
        Vector offset;
        float x, y; // at heading 0
    };
    const std::vector<Case> letters = {{{0, 0, -100000}, 0.5f, 0.95f},
                                       {{0, 0, 100000}, 0.5f, 0.05f},
                                       {{100000, 0, 0}, 0.95f, 0.5f},
                                       {{-100000, 0, 0}, 0.05f, 0.5f}};
    for (const Case& c : letters)
    {
        Matrix world;
        world.setTranslation(Vector(256, 0, 256) + c.offset);
        const osg::Vec3 at = centre(Minimap::computeIconTransform(world, pose(256, 256), 200.0f, 0.1f));
        EXPECT_NEAR(at.x(), c.x, 1e-4f);
        EXPECT_NEAR(at.y(), c.y, 1e-4f);
        // Turned a quarter toward east, east is up and north to the left.
        const osg::Vec3 turned =
            centre(Minimap::computeIconTransform(world, pose(256, 256, -quarter), 200.0f, 0.1f));
        // For each letter the turned case checks just the distance from the centre; the direction
        // is checked for east below.
        const float r = std::hypot(turned.x() - 0.5f, turned.y() - 0.5f);
        EXPECT_NEAR(r, 0.45f, 1e-4f);
    }
    Matrix east;
    east.setTranslation(Vector(256 + 100000, 0, 256));
    // A heading of -quarter has world +x at the top, the opposite of +quarter, so east sits at 0.5
    // + 0.45.
    const osg::Vec3 up = centre(Minimap::computeIconTransform(east, pose(256, 256, -quarter), 200.0f, 0.1f));
    EXPECT_NEAR(up.x(), 0.5f, 1e-4f);
    EXPECT_NEAR(up.y(), 0.95f, 1e-4f);

    Matrix north;
    north.setTranslation(Vector(256, 0, 256 - 100000));
    minimap_->addFixedIcon(north, "north.dds");
    ASSERT_EQ(minimap_->getIconGroup()->getNumChildren(), 1u);
    camera_ = pose(256, 256);
    // The same placement through a live minimap: update() moves the fixed icon using the camera
    // from the callback.
    minimap_->update();
    auto* transform = dynamic_cast<osg::MatrixTransform*>(minimap_->getIconGroup()->getChild(0));
    ASSERT_NE(transform, nullptr);
    EXPECT_NEAR(centre(transform->getMatrix()).y(), 0.95f, 1e-4f);
}

TEST_F(MinimapTest, IconsComeAndGoWithTheirBodies)
{
    Tank* tank = makeTank(pose(50, 0));
    Tank* other = makeTank(pose(0, 50));
    minimap_->addIcon(tank, "tank_hornet.dds");
    minimap_->addIcon(other, "tank_brummbaer.dds");
    EXPECT_TRUE(minimap_->hasIcon(tank));
    EXPECT_EQ(minimap_->getIconGroup()->getNumChildren(), 2u);
    minimap_->update();
    EXPECT_NEAR(centre(minimap_->getIconTransform(tank)->getMatrix()).x(), 0.75f, 1e-5f);

    // Scheduled for deletion: the body's event 0 takes its icon away.
    tank->fireEvent(0);
    EXPECT_FALSE(minimap_->hasIcon(tank));
    EXPECT_EQ(minimap_->getIconGroup()->getNumChildren(), 1u);
    // Removing an icon that is already gone is allowed and reports false.
    EXPECT_FALSE(minimap_->removeIcon(tank));
    EXPECT_TRUE(minimap_->removeIcon(other));
    EXPECT_EQ(minimap_->getIconGroup()->getNumChildren(), 0u);
    other->fireEvent(0); // no observer is left to assert
}

TEST_F(MinimapTest, IconNamesFromTheNetworkAreOnePlainFileName)
{
    LogCapture log;
    Tank* tank = makeTank();
    minimap_->addIcon(tank, "../../secret.dds");
    // A name with folders in it is refused outright rather than cut down to its last part, so the
    // body gets no icon at all.
    EXPECT_FALSE(minimap_->hasIcon(tank));
    EXPECT_TRUE(log.contains("not a plain file name")) << log.text();
}

TEST_F(MinimapTest, ClearRemovesIconsCompassAndOverlaysButKeepsTheLevelImage)
{
    minimap_->setMapTexture("data/textures/hud/minimap/north.dds", 512.0f);
    Tank* tank = makeTank();
    minimap_->addIcon(tank, "tank_hornet.dds");
    minimap_->addFixedIcon(Matrix(), "north.dds");
    minimap_->addBackgroundNode(new osg::Geode);
    // The level image and the overlay are both children here; clear() has to tell them apart.
    EXPECT_EQ(minimap_->getBackgroundGroup()->getNumChildren(), 2u);
    minimap_->clear();
    EXPECT_EQ(minimap_->getIconGroup()->getNumChildren(), 0u);
    ASSERT_EQ(minimap_->getBackgroundGroup()->getNumChildren(), 1u);
    EXPECT_EQ(minimap_->getBackgroundGroup()->getChild(0)->getName(), "level minimap");
    EXPECT_FALSE(minimap_->hasIcon(tank));
    // A new level image replaces the old one.
    minimap_->setMapTexture("data/textures/hud/minimap/south.dds", 256.0f);
    EXPECT_EQ(minimap_->getBackgroundGroup()->getNumChildren(), 1u);
    // Fires the event for a body whose icon clear() has already taken away.
    tank->fireEvent(0);
}

TEST_F(MinimapTest, FlashingIconsAlternateByPeriodAndPercentage)
{
    Tank* tank = makeTank();
    minimap_->addIcon(tank, "tank_hornet.dds");
    osg::MatrixTransform* icon = minimap_->getIconTransform(tank);
    // Flashing begins with the hidden part at once, before any scheduler step. The checks below
    // lie 0.05 s or more from a switch at 0.3 s or 1 s, so small rounding in the summed steps does
    // not matter.
    minimap_->flashIcon(tank, true);
    // Period 1 s, shown 70 %: hidden 0.3 s, shown 0.7 s, and so on.
    EXPECT_EQ(icon->getNodeMask(), NODE_MASK_INVISIBLE);
    advance(0.25f);
    EXPECT_EQ(icon->getNodeMask(), NODE_MASK_INVISIBLE);
    advance(0.1f); // 0.35
    EXPECT_EQ(icon->getNodeMask(), NODE_MASK_VISIBLE);
    advance(0.6f); // 0.95
    EXPECT_EQ(icon->getNodeMask(), NODE_MASK_VISIBLE);
    advance(0.1f); // 1.05
    EXPECT_EQ(icon->getNodeMask(), NODE_MASK_INVISIBLE);
    // Starting again does not run a second flashing beside the first.
    minimap_->flashIcon(tank, true);
    // 0.35 s after the restart is past a fresh hidden part of 0.3 s, and 0.65 s is still before
    // the period's end at 1 s.
    advance(0.35f);
    EXPECT_EQ(icon->getNodeMask(), NODE_MASK_VISIBLE);
    advance(0.3f);
    EXPECT_EQ(icon->getNodeMask(), NODE_MASK_VISIBLE);
    minimap_->flashIcon(tank, false);
    EXPECT_EQ(icon->getNodeMask(), NODE_MASK_VISIBLE);
    advance(2.0f);
    EXPECT_EQ(icon->getNodeMask(), NODE_MASK_VISIBLE);
}

TEST_F(MinimapTest, FlashingForSomeSecondsEndsShown)
{
    Tank* tank = makeTank();
    minimap_->addIcon(tank, "tank_hornet.dds");
    minimap_->flashIconFor(tank, 3.0f);
    advance(2.9f);
    // At 3.1 s, and again at 4.1 s below, flashing that had not stopped would be in a hidden part
    // (3.0 to 3.3 and 4.0 to 4.3), so a visible icon shows that it ended.
    advance(0.2f);
    EXPECT_EQ(minimap_->getIconTransform(tank)->getNodeMask(), NODE_MASK_VISIBLE);
    advance(1.0f);
    EXPECT_EQ(minimap_->getIconTransform(tank)->getNodeMask(), NODE_MASK_VISIBLE);

    LogCapture log;
    // This tank never gets an icon: both calls must leave a message in the log and do nothing
    // worse.
    Tank* bare = makeTank();
    minimap_->flashIcon(bare, true);
    minimap_->flashIconFor(bare, 3.0f);
    EXPECT_TRUE(log.contains("because there is no icon for it.\n")) << log.text();
    EXPECT_TRUE(log.contains(" for 3 secs because there is no icon for it.\n")) << log.text();
}

TEST_F(MinimapTest, StencilCircleMasksTheLevelImage)
{
    osg::Projection* root = minimap_->getRoot();
    EXPECT_EQ(root->getName(), "Minimap root group");
    ASSERT_EQ(root->getNumChildren(), 3u);
    EXPECT_EQ(root->getChild(0)->getName(), "Stencil mask");
    EXPECT_EQ(root->getChild(1)->getName(), "icon group");
    EXPECT_EQ(root->getChild(2)->getName(), "bg group");
    // Bins are drawn in rising order, whatever the order of the children: the circle marks the
    // stencil (105), the level image is drawn within it (106), and the icons come on top (108).
    EXPECT_EQ(root->getChild(0)->getStateSet()->getBinNumber(), 105);
    EXPECT_EQ(root->getChild(1)->getStateSet()->getBinNumber(), 108);
    EXPECT_EQ(root->getChild(2)->getStateSet()->getBinNumber(), 106);
    auto* circle = root->getChild(0)->asGeode()->getDrawable(0)->asGeometry();
    ASSERT_NE(circle, nullptr);
    const auto* vertices = dynamic_cast<const osg::Vec3Array*>(circle->getVertexArray());
    // One centre and 41 rim vertices make 40 slices, as the last rim vertex repeats the first.
    ASSERT_EQ(vertices->size(), 42u);
    // The fan closes on its first rim vertex.
    EXPECT_NEAR(((*vertices)[1] - (*vertices)[41]).length(), 0.0f, 1e-6f);
    // 0.5 + 0.45: the circle has the radius on which the centres of icons at the rim sit.
    EXPECT_NEAR((*vertices)[1].x(), 0.95f, 1e-6f);
    // The mask is set on the root, so circle, level image and icons are hidden together.
    minimap_->setVisible(false);
    EXPECT_EQ(root->getNodeMask(), NODE_MASK_INVISIBLE);
    minimap_->setVisible(true);
    EXPECT_EQ(root->getNodeMask(), NODE_MASK_VISIBLE);
}

} // namespace
