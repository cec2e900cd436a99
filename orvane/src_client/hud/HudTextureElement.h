#pragma once

#include <string>

#include <osg/Geometry>

#include "RegisteredFpGroup.h"
#include "Vector2d.h"

// A textured quad of the in-game HUD, placed and coloured by the keys
// "hud." + name + "." + suffix of the global parameters. Positions and sizes
// in the keys are pixels of a reference screen of height
// "hud.ref_screen_height"; the quad lives in the scene manager's HUD
// projection (y from 0 at the bottom to 1 at the top, x centred on 0.5) and
// follows the window size by itself. Reference counted by the scene graph;
// its owner adds it to a geode.
class HudTextureElement : public osg::Geometry
{
public:
    // The texture is "data/textures/hud/" + the key ".texture". Throws
    // ParamNotFoundException without that key.
    explicit HudTextureElement(const std::string& name);
    // The texture path is used unchanged (per-tank or per-level images).
    HudTextureElement(const std::string& name, const std::string& texture);

    const char* className() const override { return "HudTextureElement"; }
    // A HUD element is bound to its keys and its observer: not copied.
    osg::Object* cloneType() const override;
    osg::Object* clone(const osg::CopyOp& copyop) const override;

    // The anchored position of the element's reference point in HUD units.
    // Throws ParamNotFoundException when a key is missing.
    static Vector2d readPosition(const std::string& name);
    // The height in HUD units; moves position from the reference point to
    // the quad's lower-left corner for a quad of that width/height aspect.
    static float readSize(const std::string& name, Vector2d& position, float aspect);

    // Rebuilds the vertices from the current placement and window size.
    virtual void updateGeometry();

    const std::string& getElementName() const { return element_name_; }
    const std::string& getTextureFile() const { return texture_file_; }
    // False when the texture manager could not supply the texture: the
    // element then draws nothing.
    bool hasTexture() const { return has_texture_; }
    float getAspect() const { return aspect_; }

protected:
    ~HudTextureElement() override;

    // The quad's lower-left corner and height; a quad without placement keys
    // becomes the unit-high quad around the origin that a parent transform
    // can place.
    void computePlacement(Vector2d& position, float& size) const;

    float aspect_ = 1.0f;
    std::string element_name_;
    std::string texture_file_;
    bool has_texture_ = false;
    RegisteredFpGroup observer_handles_;

private:
    void setUp();
};
