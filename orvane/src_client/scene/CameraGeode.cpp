/*
 * Draws another camera as coloured lines in immediate mode, reading its matrices anew at each draw
 * so that the picture follows it. The node only sets up the drawable and its state; the drawing
 * happens in two passes, one in the camera's own space and one in its clip space, each between its
 * own push and pop of the GL matrix.
 */
#include "scene/CameraGeode.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <osg/LineWidth>

namespace
{
const float MARKER_RADIUS = 0.05f;
const int MARKER_SLICES = 10;

void vertex(const osg::Vec3d& v) { glVertex3d(v.x(), v.y(), v.z()); }

void line(const osg::Vec3f& colour, const osg::Vec3d& to)
{
    glColor3f(colour.x(), colour.y(), colour.z());
    glBegin(GL_LINES);
    glVertex3d(0.0, 0.0, 0.0);
    vertex(to);
    glEnd();
}
} // namespace

CameraGeode::CameraGeode(osg::Camera* camera)
{
    setName("CameraGeode");
    osg::ref_ptr<CameraDrawable> drawable = new CameraDrawable(camera);
    // A display list would freeze the lines at the matrices of the first draw.
    drawable->setUseDisplayList(false);
    osg::StateSet* state = drawable->getOrCreateStateSet();
    // Lighting off lets the plain glColor3f colours show, and OVERRIDE keeps state from further up
    // from being applied below it in its place.
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE);
    state->setAttribute(new osg::LineWidth(2.0f));
    addDrawable(drawable.get());
}

void CameraGeode::CameraDrawable::drawImplementation(osg::RenderInfo&) const
{
    // A default-constructed drawable has no camera and draws nothing.
    if (!camera_)
        return;
    // Maps camera space to world space, so this drawable expects a model-view matrix that starts
    // from world coordinates.
    const osg::Matrixd frame = camera_->getInverseViewMatrix();

    glPushMatrix();
    glMultMatrixd(frame.ptr());
    glColor3f(0.0f, 0.0f, 1.0f);
    // A quadric instead of the GL utility toolkit's sphere: that one needs its
    // own initialisation, which ends the process without a display.
    GLUquadric* quadric = gluNewQuadric();
    if (quadric)
    {
        gluSphere(quadric, MARKER_RADIUS, MARKER_SLICES, MARKER_SLICES);
        gluDeleteQuadric(quadric);
    }
    // The camera looks along its -z axis, so this magenta line points in the viewing direction.
    line(osg::Vec3f(1, 0, 1), osg::Vec3d(0, 0, -1));
    line(osg::Vec3f(0, 1, 0), osg::Vec3d(0, 1, 0));
    line(osg::Vec3f(1, 0, 0), osg::Vec3d(1, 0, 0));
    glPopMatrix();

    // The unit cube's corners land on the corners of the view volume.
    glPushMatrix();
    // Row vectors apply the left factor first: clip space to camera space, then to the world. The
    // perspective leaves w other than 1, which GL divides out later.
    const osg::Matrixd volume = osg::Matrixd::inverse(camera_->getProjectionMatrix()) * frame;
    glMultMatrixd(volume.ptr());
    const osg::Vec3d corner[2][4] = {{{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}},
                                     {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}}};
    glColor3f(0.0f, 1.0f, 0.0f);
    glBegin(GL_LINE_LOOP);
    for (const osg::Vec3d& c : corner[0])
        vertex(c);
    glEnd();
    glColor3f(0.0f, 0.0f, 1.0f);
    glBegin(GL_LINE_LOOP);
    for (const osg::Vec3d& c : corner[1])
        vertex(c);
    glEnd();
    glColor3f(1.0f, 0.0f, 0.0f);
    glBegin(GL_LINES);
    // Both faces list their corners in the same order, so equal indices join a near corner to its
    // far one.
    for (int i = 0; i < 4; ++i)
    {
        vertex(corner[0][i]);
        vertex(corner[1][i]);
    }
    glEnd();
    glPopMatrix();
}
