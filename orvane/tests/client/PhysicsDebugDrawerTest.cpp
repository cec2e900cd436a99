/*
 * Checks PhysicsDebugDrawer in two ways: the colour chosen for a shape is asked for directly, and
 * the drawing itself is judged by pixels read back from a small GLUT window. Tests of whole bodies
 * build a World, add shapes to it and draw its simulator; the test of single shapes calls drawGeom
 * on loose shapes with a material and view of its own. The pixel tests share one window, the GL
 * state and the console's render_sensors variable, so a frame has to begin with startFrame and
 * TearDown puts the variable back. Without a display the pixel tests are skipped, while the colour
 * test still runs.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <GL/glut.h>
#include <gtest/gtest.h>
#include <ode/ode.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "Color.h"
#include "Console.h"
#include "Matrix.h"
#include "Vector.h"
#include "scene/PhysicsDebugDrawer.h"
#include "physics/OdeBoxGeom.h"
#include "physics/OdeCCylinderGeom.h"
#include "physics/OdeContinuousGeom.h"
#include "physics/OdePlaneGeom.h"
#include "physics/OdeRayGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "physics/OdeSphereGeom.h"
#include "physics/OdeTrimeshGeom.h"
#include "physics/Trimesh.h"

namespace
{

using physics::OdeGeom;
using physics::OdeRigidBody;
using physics::OdeSimulator;

const Color MAGENTA(1, 0, 1);
const Color CYAN(0, 1, 1);
const Color YELLOW(1, 1, 0);
const Color GREEN(0, 1, 0);
// The expected colour for category 4 and above, and also for a body that was never given a
// category.
const Color ORANGE(1, 0.5f, 0);
// A disabled shape is expected in this colour whatever its category.
const Color GREY(0.2f, 0.2f, 0.2f);
const Color WHITE(1, 1, 1);
const Color BLACK(0, 0, 0);

// A world with live bodies made from one-shape prototypes, as the description
// loader would make them.
class World
{
public:
    World() : simulator_("debugdraw", OdeSimulator::Settings()) {}

    // Asleep as every new body is, or woken as its owner wakes it.
    OdeRigidBody* addBody(std::unique_ptr<OdeGeom> shape, bool awake)
    {
        // The prototype dies when this method returns. The pointer handed back is the body
        // createBody made, and the tests use it only while their World is alive.
        OdeRigidBody prototype;
        prototype.appendGeom(std::move(shape));
        OdeRigidBody* body = simulator_.createBody(prototype);
        // Clearing the static flag is what wakes the body. Without it the body stays asleep and is
        // drawn in outline, so tests that look for filled pixels pass true.
        if (awake)
            body->setStatic(false);
        return body;
    }

    OdeSimulator& simulator() { return simulator_; }

private:
    OdeSimulator simulator_;
};

// The sides are full lengths centred on the origin: a box 1.6 wide reaches x = 0.8, so 0.7 is
// covered and 0.9 is not.
std::unique_ptr<OdeGeom> box(float x, float y, float z)
{
    return std::make_unique<physics::OdeBoxGeom>(x, y, z);
}

TEST(PhysicsDebugDrawerColorTest, ColourFollowsCategoryAndEnabledState)
{
    struct Case
    {
        const char* name;
        int category; // -1: never given one
        bool disabled;
        Color expected;
    };
    const Case cases[] = {
        {"category 0", 0, false, MAGENTA},  {"category 1", 1, false, CYAN},
        {"category 2", 2, false, YELLOW},   {"category 3", 3, false, GREEN},
        {"category 4", 4, false, ORANGE},   {"category 17", 17, false, ORANGE},
        {"no category", -1, false, ORANGE}, {"disabled, category 1", 1, true, GREY},
    };
    for (const Case& c : cases)
    {
        World world;
        OdeRigidBody* body = world.addBody(box(1, 1, 1), true);
        // The value -1 skips the setter, so that case sees the category a new body starts with and
        // the cast never meets a negative number.
        if (c.category >= 0)
            body->setCollisionCategory(static_cast<unsigned>(c.category));
        OdeGeom& geom = *body->getGeoms().front();
        // Disabling acts on the ODE geom and leaves the category set, so the last case shows that
        // grey wins over cyan.
        if (c.disabled)
            dGeomDisable(geom.getId());
        EXPECT_EQ(PhysicsDebugDrawer::getGeomColor(geom), c.expected) << c.name;
    }

    // A prototype shape has no ODE geom to be enabled.
    physics::OdeBoxGeom prototype(1, 1, 1);
    EXPECT_EQ(PhysicsDebugDrawer::getGeomColor(prototype), GREY);
}

// Draws into a small GLUT window under an orthographic view of the square
// [-1, 1] x [-1, 1] looking along -z, and reads pixels back. Lighting is on
// with a full-white ambient light model and no lights, so a lit pixel shows
// exactly the ambient material the drawer set.
class PhysicsDebugDrawerGlTest : public ::testing::Test
{
protected:
    // Width and height in pixels. The view is 2 units wide, so a pixel covers 2 / 64 = 0.03125
    // units; sample points should stay further than that from a shape's edge.
    static const int SIZE = 64;

    static void SetUpTestSuite()
    {
        // Without a display glutInit ends the process.
        const char* display = std::getenv("DISPLAY");
        // Returning here leaves window_ at 0, which SetUp turns into a skip for each test.
        if (!display || !*display)
            return;
#if defined(__SANITIZE_ADDRESS__)
        // The GL driver keeps what it allocates for the context and for its
        // first draw calls until the process ends, in frames the leak check
        // cannot unwind or attribute.
        __lsan::ScopedDisabler driverAllocations;
#endif
        // glutInit takes a pointer to the count and a writable, null-terminated argument list,
        // hence the local array instead of a string literal.
        int argc = 1;
        char name[] = "PhysicsDebugDrawerTest";
        char* argv[] = {name, nullptr};
        glutInit(&argc, argv);
        // The buffers are never swapped, so everything drawn stays in the back buffer, where the
        // pixel readers look.
        glutInitDisplayMode(GLUT_RGBA | GLUT_DEPTH | GLUT_DOUBLE);
        glutInitWindowSize(SIZE, SIZE);
        // Kept until the process ends: destroying it unloads the GL driver
        // before the leak check, whose reports of the driver's own leaks can
        // then no longer be told apart.
        window_ = glutCreateWindow("PhysicsDebugDrawerTest");
        // Has to run before this function returns: in a sanitized build the disabler above covers
        // only this scope, and the driver's allocations for first draw calls should fall inside
        // it.
        warmUpDriver();
    }

    // One frame with every kind of primitive the drawer uses, filled and in
    // outline.
    static void warmUpDriver()
    {
        // Both modes are needed because awake bodies are drawn filled and sleeping ones in
        // outline.
        for (GLenum mode : {GL_FILL, GL_LINE})
        {
            startFrame();
            glPolygonMode(GL_FRONT_AND_BACK, mode);
            glutSolidSphere(0.5, 10, 10);
            glutSolidCube(0.5);
            glLineWidth(4.0f);
            glBegin(GL_LINES);
            glVertex3f(0, 0, 0);
            glVertex3f(0, 0, 1);
            glEnd();
            glBegin(GL_TRIANGLES);
            glVertex3f(0, 0, 0);
            glVertex3f(1, 0, 0);
            glVertex3f(0, 1, 0);
            glEnd();
            glBegin(GL_QUADS);
            glVertex3f(0, 0, 0);
            glVertex3f(1, 0, 0);
            glVertex3f(1, 1, 0);
            glVertex3f(0, 1, 0);
            glEnd();
            // startFrame does not touch the line width, so a width left at 4 would carry over into
            // the tests.
            glLineWidth(1.0f);
            // The count is dropped; the call is here to make the driver finish the frame and go
            // through a read-back once.
            countLitPixels();
        }
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }

    void SetUp() override
    {
        if (!window_)
            GTEST_SKIP() << "DISPLAY is not set; run under xvfb-run";
        startFrame();
    }

    // The console is shared by the whole process, and TearDown runs even after a failed assertion,
    // so sensors do not stay visible for the next test.
    void TearDown() override { Console::instance().executeCommand("set render_sensors 0"); }

    static void startFrame()
    {
        glViewport(0, 0, SIZE, SIZE);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // Looking along -z, these limits keep z from -5 to 5 in view. The plane cases rely on it:
        // z = 2 is drawn and z = 8 is clipped away.
        glOrtho(-1, 1, -1, 1, -5, 5);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        // Shapes are also seen from behind once the view is turned, so neither side may be culled.
        glDisable(GL_CULL_FACE);
        glEnable(GL_LIGHTING);
        // Eight is the number of lights every fixed-function GL offers at least. With all of them
        // off, normals have no influence on the colour.
        for (int i = 0; i < 8; ++i)
            glDisable(GL_LIGHT0 + i);
        const GLfloat ambient[4] = {1, 1, 1, 1};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
        const GLfloat black[4] = {0, 0, 0, 1};
        // Emission is added to the lit colour, so anything but black would shift the pixels away
        // from the ambient material.
        glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, black);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }

    // For drawGeom, which is expected to draw in the material its caller has set.
    static void setMaterial(const Color& c)
    {
        const GLfloat rgba[4] = {c.r_, c.g_, c.b_, c.a_};
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, rgba);
    }

    // The pixel under the view point (x, y).
    static Color pixelAt(float x, float y)
    {
        glFinish();
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Maps [-1, 1] to pixel columns: 0.25 gives 1.25 * 0.5 * 64 = 40. The value 1 would give
        // 64, one past the end, and is held at 63; values below -1 are not caught. Rows need no
        // flip, since GL counts them from the bottom too.
        const int px = std::min(SIZE - 1, static_cast<int>((x + 1.0f) * 0.5f * SIZE));
        const int py = std::min(SIZE - 1, static_cast<int>((y + 1.0f) * 0.5f * SIZE));
        unsigned char rgb[3] = {0, 0, 0};
        glReadPixels(px, py, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
        return Color(rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f);
    }

    static int countLitPixels()
    {
        glFinish();
        glReadBuffer(GL_BACK);
        // Rows are packed without padding, so the buffer of SIZE * SIZE * 3 bytes fits for any
        // SIZE, not just widths whose rows are a multiple of four bytes.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        std::vector<unsigned char> rgb(SIZE * SIZE * 3);
        glReadPixels(0, 0, SIZE, SIZE, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        int lit = 0;
        // A pixel counts as lit when any of its three channels is not zero.
        for (int i = 0; i < SIZE * SIZE; ++i)
            lit += (rgb[i * 3] | rgb[i * 3 + 1] | rgb[i * 3 + 2]) != 0;
        return lit;
    }

    static ::testing::AssertionResult looksLike(const Color& actual, const Color& expected)
    {
        // Leaves room for rounding to 8 bits: 0.5 in ORANGE is 127.5 of 255 and cannot be stored
        // exactly. Alpha is not compared.
        const float tolerance = 3.0f / 255.0f;
        if (std::abs(actual.r_ - expected.r_) <= tolerance &&
            std::abs(actual.g_ - expected.g_) <= tolerance && std::abs(actual.b_ - expected.b_) <= tolerance)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "pixel " << actual << " instead of " << expected;
    }

    // GLUT numbers windows from 1, so 0 means that none was created.
    static int window_;
};

int PhysicsDebugDrawerGlTest::window_ = 0;

TEST_F(PhysicsDebugDrawerGlTest, AwakeShapeIsFilledInItsCategoryColour)
{
    struct Case
    {
        unsigned category;
        bool disabled;
        Color expected;
    };
    const Case cases[] = {{0, false, MAGENTA}, {1, false, CYAN},   {2, false, YELLOW},
                          {3, false, GREEN},   {9, false, ORANGE}, {2, true, GREY}};
    for (const Case& c : cases)
    {
        // SetUp cleared the buffers for the first case only; without this, the depth and colour of
        // the previous box would remain.
        startFrame();
        World world;
        OdeRigidBody* body = world.addBody(box(1, 1, 1), true);
        body->setCollisionCategory(c.category);
        if (c.disabled)
            dGeomDisable(body->getGeoms().front()->getId());
        PhysicsDebugDrawer::draw(world.simulator());
        // The box spans -0.5 to 0.5, so this point lies inside it and (0.8, 0.8) lies on the
        // background.
        EXPECT_TRUE(looksLike(pixelAt(0.25f, 0.25f), c.expected)) << "category " << c.category;
        EXPECT_TRUE(looksLike(pixelAt(0.8f, 0.8f), BLACK)) << "category " << c.category;
    }
}

// The body's pose and the shape's offset both place the shape: a body turned a
// quarter about z at (0.5, 0, 0) carries a shape offset by (0, 0.4, 0) to
// (0.9, 0, 0).
TEST_F(PhysicsDebugDrawerGlTest, BodyPoseAndShapeOffsetPlaceTheShape)
{
    World world;
    auto shape = box(0.2f, 0.2f, 0.2f);
    Matrix offset;
    offset.setTranslation(Vector(0, 0.4f, 0));
    // The offset must be set before addBody, because the move leaves this pointer null.
    shape->setOffset(offset);
    OdeRigidBody* body = world.addBody(std::move(shape), true);
    body->setCollisionCategory(3);
    Matrix pose;
    pose.loadCoordRotation(1.5707963f, 2);
    pose.setTranslation(Vector(0.5f, 0, 0));
    body->setTransform(pose);

    PhysicsDebugDrawer::draw(world.simulator());
    // The turn carries the offset from +y to +x, giving 0.5 + 0.4 = 0.9. The black points below
    // are where the box would land if a step were lost: (0.5, 0.4) with the offset not turned,
    // (0.5, 0) with no offset, (0, 0.4) with no body pose.
    EXPECT_TRUE(looksLike(pixelAt(0.9f, 0.0f), GREEN));
    EXPECT_TRUE(looksLike(pixelAt(0.5f, 0.4f), BLACK)) << "offset not turned with the body";
    EXPECT_TRUE(looksLike(pixelAt(0.5f, 0.0f), BLACK));
    EXPECT_TRUE(looksLike(pixelAt(0.0f, 0.4f), BLACK));
}

TEST_F(PhysicsDebugDrawerGlTest, SleepingBodyIsDrawnInOutline)
{
    World world;
    OdeRigidBody* body = world.addBody(box(1.2f, 1.2f, 1.2f), false);
    body->setCollisionCategory(1);
    // An awake body would be filled, so the checks below mean nothing unless this holds.
    ASSERT_TRUE(body->isSleeping());

    PhysicsDebugDrawer::draw(world.simulator());
    // Off the faces' diagonals, which the outline of their triangles draws.
    EXPECT_TRUE(looksLike(pixelAt(0.35f, 0.1f), BLACK)) << "inside of a sleeping body filled";
    EXPECT_TRUE(looksLike(pixelAt(-0.1f, -0.35f), BLACK)) << "inside of a sleeping body filled";
    // Each side of the square is 1.2 / 2 * 64, about 38 pixels, long. Asking for 20 per side
    // leaves room for how lines are rasterized.
    EXPECT_GT(countLitPixels(), 4 * 20) << "no outline drawn";

    // The outline mode stays with the sleeping body.
    GLint mode[2] = {0, 0};
    // GL writes two values here, for front and back faces, so the array needs both entries.
    glGetIntegerv(GL_POLYGON_MODE, mode);
    EXPECT_EQ(mode[0], GL_FILL);
}

// The sensor's body is awake and has no category, so once shown it should be filled in orange.
TEST_F(PhysicsDebugDrawerGlTest, SensorsAppearOnlyWhenRenderSensorsIsSet)
{
    World world;
    auto sensor = box(1, 1, 1);
    sensor->setSensor(true);
    world.addBody(std::move(sensor), true);

    PhysicsDebugDrawer::draw(world.simulator());
    EXPECT_TRUE(looksLike(pixelAt(0.25f, 0.25f), BLACK)) << "sensor drawn by default";

    const std::string answer = Console::instance().executeCommand("set render_sensors 1");
    // A negative index means the console does not know the variable; stopping here tells that
    // apart from a sensor that stays hidden.
    ASSERT_GE(Console::instance().findVariable("render_sensors"), 0) << answer;
    startFrame();
    PhysicsDebugDrawer::draw(world.simulator());
    EXPECT_TRUE(looksLike(pixelAt(0.25f, 0.25f), ORANGE)) << "sensor hidden after: " << answer;
}

// Each kind in its own frame: which view points it covers and which it leaves.
TEST_F(PhysicsDebugDrawerGlTest, EachKindDrawsItsOwnShape)
{
    World world; // ODE is set up for the trimesh data
    struct Point
    {
        float x;
        float y;
    };
    struct Case
    {
        const char* name;
        std::unique_ptr<OdeGeom> geom;
        float viewAngle; // degrees, turning the view before drawing
        Vector viewAxis;
        std::vector<Point> covered;
        std::vector<Point> empty;
    };

    // This and the cases are declared after world and so are destroyed before it. Vertices and
    // faces have to be in place when build is called.
    auto trimesh = std::make_shared<physics::Trimesh>();
    trimesh->getVertices() = {Vector(-0.8f, -0.8f, 0), Vector(0.8f, -0.8f, 0), Vector(0, 0.8f, 0)};
    trimesh->getFaces() = {physics::Trimesh::Face{0, 1, 2}};
    trimesh->build();

    const Vector noTurn(0, 0, 1);
    const Vector yAxis(0, 1, 0); // a quarter turn about y shows the local z axis along +x
    const Vector xAxis(1, 0, 0); // a quarter turn about x looks down the y axis

    // The unique_ptr makes a Case movable but not copyable, so the cases are pushed one at a time;
    // an initializer list would have to copy them.
    std::vector<Case> cases;
    // The point (0.45, 0.45) is about 0.64 from the centre: outside the sphere but inside its
    // bounding square, so a cube would fail here.
    cases.push_back({"sphere",
                     std::make_unique<physics::OdeSphereGeom>(0.5f, false),
                     0,
                     noTurn,
                     {{0.4f, 0}, {0, -0.4f}},
                     {{0.6f, 0}, {0.45f, 0.45f}}});
    cases.push_back({"box", box(1.6f, 0.4f, 1), 0, noTurn, {{0.7f, 0}, {0, 0.15f}}, {{0, 0.3f}, {0.9f, 0}}});
    // The length excludes the caps: the cylinder ends at 0.5 and the cap at 0.5 + 0.25 = 0.75. The
    // point at 0.65 is therefore covered only if the caps are drawn.
    cases.push_back({"capsule along z",
                     std::make_unique<physics::OdeCCylinderGeom>(0.25f, 1.0f, false),
                     90,
                     yAxis,
                     {{0.65f, 0}, {-0.65f, 0}, {0, 0.2f}},
                     {{0.85f, 0}, {0, 0.3f}}});
    // The ray starts at the origin and ends at 0.7; the point at -0.3 shows that it does not run
    // backwards.
    cases.push_back({"ray along z",
                     std::make_unique<physics::OdeRayGeom>(0.7f, false),
                     90,
                     yAxis,
                     {{0.1f, 0}, {0.6f, 0}},
                     {{0.85f, 0}, {-0.3f, 0}, {0.35f, 0.3f}}});
    // At y = 0.5 the triangle is only 0.15 wide to each side, so x = 0.6 is well outside.
    cases.push_back({"trimesh",
                     std::make_unique<physics::OdeTrimeshGeom>(trimesh),
                     0,
                     noTurn,
                     {{0, -0.5f}, {0, 0.3f}},
                     {{-0.6f, 0.5f}, {0.6f, 0.5f}}});
    // The numbers stand for ax + by + cz + d = 0: 2z - 4 = 0 gives z = 2, here with a normal that
    // is not of unit length. Points near the corners show that the plane fills the view.
    cases.push_back({"plane z = 2 facing the view",
                     std::make_unique<physics::OdePlaneGeom>(0, 0, 2, -4),
                     0,
                     noTurn,
                     {{0.9f, 0.9f}, {-0.9f, -0.9f}},
                     {}});
    cases.push_back({"plane z = 8 behind the far end",
                     std::make_unique<physics::OdePlaneGeom>(0, 0, 1, -8),
                     0,
                     noTurn,
                     {},
                     {{0, 0.5f}, {0.9f, 0.9f}}});
    cases.push_back({"plane x = 0 edge on",
                     std::make_unique<physics::OdePlaneGeom>(1, 0, 0, 0),
                     0,
                     noTurn,
                     {},
                     {{0.5f, 0.5f}, {-0.5f, -0.5f}}});
    // The quarter turn about x brings the plane's normal to face the viewer; the next case draws
    // the same plane unturned, where it shrinks to a line at most.
    cases.push_back({"plane y = 0.5 seen from above",
                     std::make_unique<physics::OdePlaneGeom>(0, 1, 0, -0.5f),
                     90,
                     xAxis,
                     {{0.9f, 0.9f}, {-0.9f, -0.9f}},
                     {}});
    cases.push_back({"plane y = 0.5 edge on",
                     std::make_unique<physics::OdePlaneGeom>(0, 1, 0, -0.5f),
                     0,
                     noTurn,
                     {},
                     {{0.5f, 0}, {0.5f, -0.5f}}});
    // A zero normal gives the plane no direction, and nothing is expected to be drawn.
    cases.push_back({"plane without normal",
                     std::make_unique<physics::OdePlaneGeom>(0, 0, 0, 1),
                     0,
                     noTurn,
                     {},
                     {{0, 0.5f}, {0.5f, 0}}});
    cases.push_back(
        {"swept ray", std::make_unique<physics::OdeContinuousGeom>(), 0, noTurn, {}, {{0.1f, 0.1f}}});

    for (const Case& c : cases)
    {
        startFrame();
        // Must follow startFrame, which resets the model view matrix, and come before the drawing.
        // It changes the top matrix without pushing, so it does not affect the depth checked
        // below.
        glRotatef(c.viewAngle, c.viewAxis.x_, c.viewAxis.y_, c.viewAxis.z_);
        setMaterial(WHITE);
        PhysicsDebugDrawer::drawGeom(*c.geom);
        for (const Point& p : c.covered)
            EXPECT_TRUE(looksLike(pixelAt(p.x, p.y), WHITE)) << c.name << " at " << p.x << ", " << p.y;
        for (const Point& p : c.empty)
            EXPECT_TRUE(looksLike(pixelAt(p.x, p.y), BLACK)) << c.name << " at " << p.x << ", " << p.y;
        GLint depth = 0;
        glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
        // A depth of 1 is the bare stack: whatever drawGeom pushes it has to pop, including for
        // shapes it draws nothing for.
        EXPECT_EQ(depth, 1) << c.name << " left the matrix stack changed";
    }
}

} // namespace
