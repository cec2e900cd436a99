#pragma once

#include <osg/Drawable>
#include <osg/Matrixd>

#include "Vector.h"

// The draw callback of a drawable that always faces the viewer, unscaled and
// displaced by a world offset, with its +Y axis along the offset's direction
// on screen (projectile trails, beacon markers). The model's own rotation and
// scale are discarded. Owned by the drawable it is installed on.
class DrawBillboardStyle : public osg::Drawable::DrawCallback
{
public:
    DrawBillboardStyle() = default;
    explicit DrawBillboardStyle(const Vector& offset);
    DrawBillboardStyle(const DrawBillboardStyle& other,
                       const osg::CopyOp& copy_op = osg::CopyOp::SHALLOW_COPY);

    META_Object(ombrel, DrawBillboardStyle);

    void drawImplementation(osg::RenderInfo& render_info, const osg::Drawable* drawable) const override;

    // The model-view matrix the drawable is drawn with, from the camera's
    // inverse view matrix and the drawable's own model-view matrix.
    static osg::Matrixd computeModelView(const osg::Matrixd& inverse_view, const osg::Matrixd& model_view,
                                         const Vector& offset);

protected:
    ~DrawBillboardStyle() override = default;

private:
    // In world axes.
    Vector offset_;
};
