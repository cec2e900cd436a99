#include "effects/DrawBillboardStyle.h"

#include <osg/GL>
#include <osg/RenderInfo>
#include <osg/State>

DrawBillboardStyle::DrawBillboardStyle(const Vector& offset) : offset_(offset) {}

DrawBillboardStyle::DrawBillboardStyle(const DrawBillboardStyle& other, const osg::CopyOp& copy_op)
    : osg::Object(other, copy_op), osg::Drawable::DrawCallback(other, copy_op), offset_(other.offset_)
{}

osg::Matrixd DrawBillboardStyle::computeModelView(const osg::Matrixd& inverse_view,
                                                  const osg::Matrixd& model_view, const Vector& offset)
{
    osg::Matrixd camera_rotation = inverse_view;
    camera_rotation.setTrans(0.0, 0.0, 0.0);
    // Column-vector product with the camera-to-world rotation is the row-vector
    // product with its transpose, the world-to-camera rotation.
    const osg::Vec3d eye_offset =
        osg::Matrixd::transform3x3(camera_rotation, osg::Vec3d(offset.x_, offset.y_, offset.z_));

    osg::Matrixd result;
    const osg::Vec3d on_screen(eye_offset.x(), eye_offset.y(), 0.0);
    // An offset along the viewing axis has no direction on screen; the drawable
    // then keeps its +Y axis up rather than getting a rotation of NaNs.
    if (on_screen.length2() > 1e-12)
        result.makeRotate(osg::Vec3d(0.0, 1.0, 0.0), on_screen);
    result.setTrans(model_view.getTrans() + eye_offset);
    return result;
}

void DrawBillboardStyle::drawImplementation(osg::RenderInfo& render_info, const osg::Drawable* drawable) const
{
    const osg::State& state = *render_info.getState();
    const osg::Matrixd model_view =
        computeModelView(state.getInitialInverseViewMatrix(), state.getModelViewMatrix(), offset_);

    glPushAttrib(GL_TRANSFORM_BIT);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadMatrixd(model_view.ptr());
    drawable->drawImplementation(render_info);
    glPopMatrix();
    glPopAttrib();
}
