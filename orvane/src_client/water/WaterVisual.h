#pragma once

#include <string>

#include <osg/Matrixd>
#include <osg/ref_ptr>

#include "RegisteredFpGroup.h"
#include "models/RigidBodyVisual.h"

namespace osg
{
class Camera;
class Texture2D;
class Uniform;
} // namespace osg

// The client's drawing of a level's water (the game object class "Water"):
// the water model shaded by the "water" shader with a distortion and a wave
// normal texture and, at "client.graphics.water_quality" 2, a planar
// reflection: a pre-render camera draws the scene mirrored in the water
// plane into a texture every frame, clipped at the plane by an oblique near
// plane, and the shader reads it through "proj_tex_mat".
//
// The water model is a group whose first child is a geode whose first
// drawable is the water surface; that drawable gets a state set of its own.
// Main thread only.
class WaterVisual : public RigidBodyVisual
{
public:
    static constexpr int REFLECTION_SIZE = 1024;
    // The water model's node mask with reflections; the reflection camera
    // draws only nodes with bit 0, so the water is not in its own reflection.
    static constexpr unsigned WATER_NODE_MASK = 0x10;
    static constexpr int WATER_RENDER_BIN = 3;

    WaterVisual();

    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override;
    std::string getType() const override;

    // The console command "toggleReflections".
    void toggleReflections();

    bool areReflectionsOn() const { return reflections_; }
    // Null without reflections at construction.
    osg::Camera* getReflectionCamera() const { return reflection_camera_.get(); }
    osg::Texture2D* getReflectionTexture() const { return reflection_texture_.get(); }
    osg::Uniform* getTextureMatrix() const { return texture_matrix_.get(); }
    // The shadow's "proj_texture_mat" for the receivers drawn in the
    // reflection (their eye space is the mirrored camera's); null without
    // reflections at construction.
    osg::Uniform* getReflectionShadowMatrix() const { return reflection_shadow_matrix_.get(); }
    float getWaterLevel() const { return water_level_; }

    // The view of a camera (world transform, looking along its -z axis)
    // mirrored in the plane y = level; a camera at or below the level keeps
    // its own view.
    static osg::Matrixd reflectedView(const Matrix& camera, float level);
    // The projection with its near plane moved onto the plane y = level
    // (seen through the view), so that nothing beneath it is drawn. A plane
    // through the eye leaves the projection as it is.
    static osg::Matrixd clipProjection(const osg::Matrixd& view, const osg::Matrixd& projection, float level);

protected:
    ~WaterVisual() override;
    void setupNode() override;

private:
    void createReflectionCamera();
    void updateReflection();
    // Called as the reflection camera is culled, after the update traversal
    // has fitted the shadow to this frame.
    void updateReflectionShadow();

    osg::ref_ptr<osg::Camera> reflection_camera_;
    osg::ref_ptr<osg::Texture2D> reflection_texture_;
    osg::ref_ptr<osg::Uniform> texture_matrix_;
    osg::ref_ptr<osg::Uniform> reflection_shadow_matrix_;
    float water_level_ = 0.0f;
    bool reflections_ = false;
    RegisteredFpGroup handles_;
};
