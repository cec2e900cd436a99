#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <osg/Matrix>
#include <osg/ref_ptr>

#include "Matrix.h"
#include "RegisteredFpGroup.h"
#include "Vector2d.h"

class HudTextureElement;
class RigidBody;

namespace osg
{
class Group;
class MatrixTransform;
class Node;
class Projection;
class TexMat;
} // namespace osg

// The round radar of the in-game HUD: the level image around the camera,
// turned so that the camera's heading points up, an icon per tracked body
// (sticking to the rim when out of range), compass letters and overlays in
// world coordinates. Drawn in its own viewport, the square of the element
// "minimap", inside a stencil circle. Owned by the tank HUD; the game-mode
// logic adds and removes icons. Main thread only.
class Minimap
{
public:
    // The camera transform of the view shown: third row its z axis, fourth
    // row its position.
    using CameraSource = std::function<Matrix()>;

    // Throws ParamNotFoundException when "hud.minimap.icon_size" or the
    // placement keys of "minimap" are missing.
    explicit Minimap(CameraSource camera);
    virtual ~Minimap();

    Minimap(const Minimap&) = delete;
    Minimap& operator=(const Minimap&) = delete;

    // Once per frame, from the tank HUD's update.
    void update();
    void setVisible(bool visible);

    // The level's image, covering world x and z from 0 to size.
    void setMapTexture(const std::string& path, float size);

    // A body has at most one icon; callers check hasIcon first. The icon
    // goes when the body is scheduled for deletion.
    void addIcon(RigidBody* body, const std::string& icon_file);
    bool removeIcon(RigidBody* body);
    bool hasIcon(RigidBody* body) const;
    void addFixedIcon(const Matrix& world_transform, const std::string& icon_file);
    // The node's geometry is in (world x, -world z).
    void addBackgroundNode(osg::Node* node);
    // Every icon, fixed icon and overlay goes; the level image stays.
    void clear();

    void flashIcon(RigidBody* body, bool on);
    void flashIconFor(RigidBody* body, float seconds);

    // The root's viewport for the current window size.
    void updateViewport();

    osg::Projection* getRoot() const { return root_.get(); }
    osg::Group* getIconGroup() const { return icon_group_.get(); }
    osg::Group* getBackgroundGroup() const { return background_group_.get(); }
    osg::TexMat* getTextureMatrix() const { return texture_matrix_.get(); }
    osg::MatrixTransform* getIconTransform(RigidBody* body) const;
    const Vector2d& getMapCentre() const { return map_centre_; }
    float getMapSize() const { return map_size_; }

    // The placement of an icon for a body's world transform, before the
    // camera's turn, for a camera at (x, z) = camera.
    static osg::Matrix computeIconMatrix(const Matrix& body, const Vector2d& camera, float extents,
                                         float icon_size);
    // The whole matrix of an icon in the minimap's unit square.
    static osg::Matrix computeIconTransform(const Matrix& body, const Matrix& camera, float extents,
                                            float icon_size);
    // The level image's texture matrix.
    static osg::Matrix computeTextureMatrix(const Matrix& camera, const Vector2d& map_centre, float map_size,
                                            float extents);
    // The matrix of an overlay node.
    static osg::Matrix computeBackgroundMatrix(const Matrix& camera, float extents);
    // The camera's heading: the turn of its z axis about the vertical.
    static float computeHeading(const Matrix& camera);

private:
    struct Icon
    {
        osg::ref_ptr<osg::MatrixTransform> transform;
        // The body's deletion observer and the pending flash events.
        std::unique_ptr<RegisteredFpGroup> observer;
        std::unique_ptr<RegisteredFpGroup> tasks;
    };
    struct FixedIcon
    {
        Matrix world;
        osg::ref_ptr<osg::MatrixTransform> transform;
    };

    osg::ref_ptr<osg::MatrixTransform> createIcon(const std::string& icon_file) const;
    void flashStep(RigidBody* body);
    void stopFlashing(Icon& icon);

    CameraSource camera_;
    Vector2d map_centre_;
    float map_size_ = 1.0f;
    osg::ref_ptr<osg::Projection> root_;
    osg::ref_ptr<osg::Group> icon_group_;
    osg::ref_ptr<osg::Group> background_group_;
    osg::ref_ptr<HudTextureElement> map_texture_;
    osg::ref_ptr<osg::TexMat> texture_matrix_;
    std::map<RigidBody*, Icon> icon_;
    std::vector<FixedIcon> fixed_icons_;
    std::vector<osg::ref_ptr<osg::MatrixTransform>> background_nodes_;
    RegisteredFpGroup fp_group_;
};
