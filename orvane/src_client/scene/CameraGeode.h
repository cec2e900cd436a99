#pragma once

#include <osg/Camera>
#include <osg/Drawable>
#include <osg/Geode>

// A debug node that draws a scene-graph camera: a small marker with its
// axes at the camera's place, and the outline of its view volume (near face
// green, far face blue, the edges between them red). The shadow code shows
// its light camera with it. Users add it to the scene themselves.
class CameraGeode : public osg::Geode
{
public:
    class CameraDrawable : public osg::Drawable
    {
    public:
        CameraDrawable() = default;
        explicit CameraDrawable(osg::Camera* camera) : camera_(camera) {}
        CameraDrawable(const CameraDrawable& other, const osg::CopyOp& copy = osg::CopyOp::SHALLOW_COPY)
            : osg::Drawable(other, copy), camera_(other.camera_)
        {}
        META_Object(ombrel, CameraDrawable)

            void drawImplementation(osg::RenderInfo& render_info) const override;

    private:
        osg::ref_ptr<osg::Camera> camera_;
    };

    explicit CameraGeode(osg::Camera* camera);
};
