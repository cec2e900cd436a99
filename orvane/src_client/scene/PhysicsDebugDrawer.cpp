/*
 * Draws a physics world in immediate-mode OpenGL. For each body, draw sets up the body's frame for
 * the two markers, then takes each shape's own world transform, picks a material through
 * getGeomColor and hands the shape to drawGeom. That method dispatches on the shape type to GLUT
 * solids or to the local helpers, which emit vertices in the shape's frame. Matrix and attribute
 * pushes are paired, so each body starts from the caller's modelview matrix, polygon mode and line
 * width. The material is not saved, so the last colour set stays current afterwards.
 */
#include "scene/PhysicsDebugDrawer.h"

#include <cmath>

#include <GL/glut.h>

#include "AngleHelpers.h"
#include "Color.h"
#include "Console.h"
#include "Matrix.h"
#include "Vector.h"
#include "physics/OdeBoxGeom.h"
#include "physics/OdeCCylinderGeom.h"
#include "physics/OdePlaneGeom.h"
#include "physics/OdeRayGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "physics/OdeSphereGeom.h"
#include "physics/OdeTrimeshGeom.h"
#include "physics/Trimesh.h"

namespace
{

// Process-wide like the console that shows it: one switch for every world.
bool render_sensors = false;

// Size of the markers at a body's reference point and centre of gravity (m).
const double MARKER_RADIUS = 0.01;
// Used for markers, sphere shapes and capsules alike. Ten by ten makes 100 facets per sphere, sent
// again on each draw.
const int SPHERE_SLICES = 10;
const int SPHERE_STACKS = 10;
// Half the side of the square that stands for an infinite plane (m).
const float PLANE_HALF_SIZE = 20.0f;

void registerConsoleVariable()
{
    // The flag makes later calls return at once, so draw can call this every time. The console
    // gets the address of a variable with static storage, so the pointer does not dangle.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    Console& console = Console::instance();
    console.addVariable("render_sensors", &render_sensors, console.getGlobalFpGroup());
}

// Sets ambient and diffuse together, for front and back faces, because planes and meshes can be
// seen from behind. It affects lit drawing; with GL lighting off the colour would not show.
void setMaterial(const Color& c)
{
    const GLfloat rgba[4] = {c.r_, c.g_, c.b_, c.a_};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, rgba);
}

void vertex(const Vector& v) { glVertex3f(v.x_, v.y_, v.z_); }

void drawTrimesh(const physics::Trimesh& trimesh)
{
    const auto& vertices = trimesh.getVertices();
    glBegin(GL_TRIANGLES);
    // A refused face is skipped before its first vertex is sent, so the number of vertices between
    // glBegin and glEnd stays a multiple of three and the following triangles keep their corners.
    for (const physics::Trimesh::Face& face : trimesh.getFaces())
    {
        // Building the ODE data refuses such faces; an unbuilt mesh may still hold one.
        if (face[0] >= vertices.size() || face[1] >= vertices.size() || face[2] >= vertices.size())
            continue;
        const Vector& a = vertices[face[0]];
        const Vector& b = vertices[face[1]];
        const Vector& c = vertices[face[2]];
        // Counter-clockwise corners give a normal towards the viewer: a (0,0,0), b (1,0,0), c
        // (0,1,0) yields (0,0,1). Corners on one line yield a zero vector, which has no direction
        // to normalise to.
        Vector normal = cross(b - a, c - a);
        normal.safeNormalize();
        glNormal3f(normal.x_, normal.y_, normal.z_);
        vertex(a);
        vertex(b);
        vertex(c);
    }
    glEnd();
}

// A square in the plane, centred on the plane's point nearest the origin, its
// front face towards the side the normal points to.
void drawPlane(const physics::OdePlaneGeom& geom)
{
    float p[4];
    geom.getPlane(p);
    Vector normal(p[0], p[1], p[2]);
    const float length = normal.length();
    // Written as a negated comparison so that a NaN length is turned away as well: any comparison
    // with NaN is false.
    if (!(length > 0.0f) || !std::isfinite(length) || !std::isfinite(p[3]))
        return; // no plane to draw
    normal /= length;

    // The up vector must not be parallel to the normal, or the frame is undefined. For unit
    // vectors the squared cross product is the squared sine of the angle, so 1e-4 means within
    // about 0.6 degrees of the y axis; z is used then.
    Vector up(0.0f, 1.0f, 0.0f);
    if (equalsZero(cross(normal, up).length2(), 1e-4f))
        up = Vector(0.0f, 0.0f, 1.0f);
    // The frame looks along the normal: its -z axis is the normal.
    Matrix frame;
    frame.loadOrientation(normal, up);
    // The four numbers are read as n·x + p[3] = 0, with n not necessarily of unit length. For (0,
    // 2, 0, -6) the length is 2 and the square is centred at (0, 3, 0).
    frame.setTranslation(normal * (-p[3] / length));

    glPushMatrix();
    glMultMatrixf(frame.m_);
    // The corners run clockwise seen from +z, hence counter-clockwise from -z. That makes the -z
    // side the front face, in agreement with the normal sent here.
    glBegin(GL_QUADS);
    glNormal3f(0.0f, 0.0f, -1.0f);
    glVertex3f(PLANE_HALF_SIZE, PLANE_HALF_SIZE, 0.0f);
    glVertex3f(PLANE_HALF_SIZE, -PLANE_HALF_SIZE, 0.0f);
    glVertex3f(-PLANE_HALF_SIZE, -PLANE_HALF_SIZE, 0.0f);
    glVertex3f(-PLANE_HALF_SIZE, PLANE_HALF_SIZE, 0.0f);
    glEnd();
    glPopMatrix();
}

void drawRay(float length)
{
    // Restores the line width afterwards, so a ray does not thicken the outlines of the sleeping
    // body's remaining shapes. The ray runs along +z of its own frame.
    glPushAttrib(GL_LINE_BIT);
    glLineWidth(4.0f);
    glBegin(GL_LINES);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glVertex3f(0.0f, 0.0f, length);
    glEnd();
    glPopAttrib();
}

} // namespace

void PhysicsDebugDrawer::draw(const physics::OdeSimulator& simulator)
{
    registerConsoleVariable();

    const Color white(1.0f, 1.0f, 1.0f, 1.0f);
    const Color red(1.0f, 0.0f, 0.0f, 1.0f);

    for (const physics::OdeRigidBody* body : simulator.getBodies())
    {
        if (!body->getId())
            continue; // a body in a world always has one; nothing to place otherwise

        glPushMatrix();
        glMultMatrixf(body->getTransform().m_);
        setMaterial(white);
        glutSolidSphere(MARKER_RADIUS, SPHERE_SLICES, SPHERE_STACKS);
        // The offset is applied on top of the body's matrix, so it is measured in the body's frame
        // and turns with it.
        const Vector& cog = body->getCogOffset();
        glTranslatef(cog.x_, cog.y_, cog.z_);
        setMaterial(red);
        glutSolidSphere(MARKER_RADIUS, SPHERE_SLICES, SPHERE_STACKS);
        glPopMatrix();

        // Saved once per body: the outline mode set for a sleeping body must not reach the next
        // one.
        glPushAttrib(GL_POLYGON_BIT | GL_LINE_BIT);
        if (body->isSleeping())
        {
            glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
            glLineWidth(2.0f);
        }
        for (const auto& geom : body->getGeoms())
        {
            if (!geom->getId() || (geom->isSensor() && !render_sensors))
                continue;
            setMaterial(getGeomColor(*geom));
            glPushMatrix();
            // This is the placement in the world, not relative to the body. The body's matrix has
            // to be popped before this loop, or its placement would count twice.
            glMultMatrixf(geom->getWorldTransform().m_);
            drawGeom(*geom);
            glPopMatrix();
        }
        glPopAttrib();
    }
}

void PhysicsDebugDrawer::drawGeom(const physics::OdeGeom& geom)
{
    // The type selects the case and the cast confirms the class. If the two disagree, nothing is
    // drawn.
    switch (geom.getType())
    {
    case physics::GT_SPHERE:
        if (const auto* sphere = dynamic_cast<const physics::OdeSphereGeom*>(&geom))
            glutSolidSphere(sphere->getRadius(), SPHERE_SLICES, SPHERE_STACKS);
        break;
    case physics::GT_CCYLINDER:
        if (const auto* capsule = dynamic_cast<const physics::OdeCCylinderGeom*>(&geom))
        {
            const float diameter = 2.0f * capsule->getRadius();
            glPushMatrix();
            // A capsule is approximated by an ellipsoid that touches its sides and both tips. With
            // radius 0.5 and length 2, the sphere of diameter 1 is stretched to 1 x 1 x 3, since
            // the length excludes the two caps.
            glScalef(diameter, diameter, diameter + capsule->getLength());
            glutSolidSphere(0.5, SPHERE_SLICES, SPHERE_STACKS);
            glPopMatrix();
        }
        break;
    case physics::GT_BOX:
        if (const auto* box = dynamic_cast<const physics::OdeBoxGeom*>(&geom))
        {
            const Vector sides = box->getSides();
            glPushMatrix();
            glScalef(sides.x_, sides.y_, sides.z_);
            glutSolidCube(1.0);
            glPopMatrix();
        }
        break;
    case physics::GT_TRIMESH:
        if (const auto* mesh = dynamic_cast<const physics::OdeTrimeshGeom*>(&geom))
            drawTrimesh(mesh->getTrimesh());
        break;
    case physics::GT_PLANE:
        if (const auto* plane = dynamic_cast<const physics::OdePlaneGeom*>(&geom))
            drawPlane(*plane);
        break;
    case physics::GT_RAY:
        if (const auto* ray = dynamic_cast<const physics::OdeRayGeom*>(&geom))
            drawRay(ray->getLength());
        break;
    case physics::GT_CONTINUOUS:
    case physics::GT_HEIGHTFIELD:
        break;
    }
}

Color PhysicsDebugDrawer::getGeomColor(const physics::OdeGeom& geom)
{
    // Tested before the category, so a disabled shape is grey whatever its category.
    if (!geom.isEnabled())
        return Color(0.2f, 0.2f, 0.2f, 1.0f);
    switch (geom.getCategory())
    {
    case 0:
        return Color(1.0f, 0.0f, 1.0f, 1.0f);
    case 1:
        return Color(0.0f, 1.0f, 1.0f, 1.0f);
    case 2:
        return Color(1.0f, 1.0f, 0.0f, 1.0f);
    case 3:
        return Color(0.0f, 1.0f, 0.0f, 1.0f);
    // Categories other than 0 to 3 share this orange.
    default:
        return Color(1.0f, 0.5f, 0.0f, 1.0f);
    }
}
