#pragma once

#include <vector>

#include <osg/Matrixd>
#include <osg/observer_ptr>
#include <osg/ref_ptr>
#include <osg/StateSet>

#include "Plane.h"
#include "RegisteredFpGroup.h"
#include "Vector.h"
#include "render/SceneShadow.h"

namespace osg
{
class Camera;
class Group;
class Node;
class NodeCallback;
class NodeVisitor;
class PolygonOffset;
class Texture2D;
class Uniform;
} // namespace osg
class Frustum;

// The sun's shadow: one depth map per frame of the casters near the viewer.
// A pre-render camera draws the caster group into a depth texture; it is
// fitted every frame with a light-space perspective warp, so that the texels
// go to the casters close to the viewer. The receiver group's state set
// carries what receivers sample: the depth texture on SHADOW_TEXTURE_UNIT
// (render/TextureUnits.h) and the matrix "proj_texture_mat" from eye space
// into it (see shareReceiverState for receivers that hang elsewhere).
//
// Installs itself as the receiver group's update callback (through a small
// forwarding callback, since the scene manager holds it as a SceneShadow).
// Main thread only.
class Shadow : public SceneShadow
{
public:
    // Casters farther than this from the viewer throw no shadow, and the
    // caster volume ends at this depth.
    static constexpr float RANGE = 15.0f;

    // Orientation of the depth image, found once by a read-back.
    enum State
    {
        UPRIGHT = 0,
        UPSIDE_DOWN = 1,
        WAITING_FOR_TEXTURE = 2,
        TESTING_ORIENTATION = 3
    };

    explicit Shadow(osg::Group* receiver_group);

    void addReceiver(osg::Node* node) override;
    void addCaster(osg::Node* node) override;
    void removeCaster(osg::Node* node) override;
    void setLightDirection(const Vector& direction) override;
    void shareReceiverState(osg::StateSet& state) override;

    // The receiver group's per-frame update.
    void update(osg::Node* node, osg::NodeVisitor* visitor);
    // The console command "toggleShadowDebug".
    void toggleShadowDebug();

    const Vector& getLightDirection() const { return light_dir_; }
    osg::Group* getCasterGroup() const { return blocker_.get(); }
    osg::Group* getReceiverGroup() const { return receiver_group_.get(); }
    osg::Camera* getShadowCamera() const { return shadow_camera_node_.get(); }
    osg::Texture2D* getDepthTexture() const { return depth_tex_.get(); }
    osg::Uniform* getTextureMatrix() const { return texture_matrix_.get(); }
    osg::PolygonOffset* getPolygonOffset() const { return polygon_offset_.get(); }
    int getState() const { return state_; }
    bool isDebugShown() const { return debug_; }
    const std::vector<osg::Node*>& getCastersInRange() const { return casters_in_range_; }
    // What "proj_texture_mat" must hold for receivers drawn by another
    // camera (the water's reflection), given that camera's eye-to-world
    // matrix: from its eye space into this frame's depth map. Receivers of
    // the scene camera get it through getTextureMatrix().
    osg::Matrixd textureMatrixFor(const osg::Matrixd& eye_to_world) const
    {
        return eye_to_world * world_to_texture_;
    }

    // The planes (outward normals, unit length) of the frustum cut at depth
    // RANGE and swept toward the light: what lies outside cannot throw a
    // shadow into the visible part of the frustum up to that depth.
    static std::vector<Plane> computeCasterVolume(const Frustum& frustum, const Vector& light);
    // The children of the caster group whose bounding sphere touches the
    // volume and whose origin lies closer than RANGE to the viewer.
    static std::vector<osg::Node*> findCastersInRange(const osg::Group& casters,
                                                      const std::vector<Plane>& volume, const Vector& viewer);
    // The light camera's view and projection for the casters, seen by a
    // camera with this transform (it looks along its -z axis) and planes.
    // False, and the matrices untouched, without casters.
    static bool fitLightFrustum(const Matrix& camera, float near_plane, float far_plane, const Vector& light,
                                const std::vector<osg::Node*>& casters, osg::Matrixd& view,
                                osg::Matrixd& projection);

protected:
    ~Shadow() override;

private:
    void createDepthTexture(bool compare);
    void createShadowCamera();
    void removeFromScene(osg::Node* node);
    void readOrientation();
    void updateCamera();
    void showDebugView();
    void hideDebugView();

    Vector light_dir_{0.0f, -1.0f, 0.0f};
    osg::ref_ptr<osg::Group> blocker_;
    osg::ref_ptr<osg::Group> receiver_group_;
    osg::ref_ptr<osg::NodeCallback> update_callback_;
    osg::ref_ptr<osg::PolygonOffset> polygon_offset_;
    osg::ref_ptr<osg::Uniform> texture_matrix_;
    // World space into the depth map's texture coordinates, of the last fit.
    osg::Matrixd world_to_texture_;
    osg::ref_ptr<osg::Camera> shadow_camera_node_;
    osg::ref_ptr<osg::Texture2D> depth_tex_;
    std::vector<osg::Node*> casters_in_range_;
    // State sets of receivers outside the receiver group, kept up to date
    // when the depth texture is rebuilt.
    std::vector<osg::observer_ptr<osg::StateSet>> shared_states_;
    bool debug_ = false;
    osg::ref_ptr<osg::Camera> debug_hud_camera_;
    osg::ref_ptr<osg::Node> debug_camera_frustum_render_;
    bool update_ = true;
    int state_ = WAITING_FOR_TEXTURE;
    RegisteredFpGroup fp_group_;
};
